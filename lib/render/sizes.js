'use strict';
// Sizes for people: "512 B", "1.5 KiB", "3.0 MiB". The text renderer
// requires this file; the HTML report embeds it as it is before its page
// script, so the page shows the sizes the command prints.

const SIZE_UNITS = ['KiB', 'MiB', 'GiB', 'TiB'];

// One decimal, ties to even, as printf("%.1f") rounds a size that is
// exactly halfway (1.25 KiB is "1.2 KiB").
function oneDecimal(value) {
  const scaled = value * 10;
  let tenths = Math.floor(scaled);
  const rest = scaled - tenths;
  if (rest > 0.5 || (rest === 0.5 && tenths % 2 === 1)) tenths += 1;
  return `${Math.floor(tenths / 10)}.${tenths % 10}`;
}

// Bytes below 1 KiB, then one decimal of the largest unit under 1024.
function humanSize(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  // 1023.96 KiB would print as "1024.0 KiB": move on to the next unit.
  while (value >= 1023.95 && unit + 1 < SIZE_UNITS.length) {
    value /= 1024;
    unit += 1;
  }
  return `${oneDecimal(value)} ${SIZE_UNITS[unit]}`;
}

// In the page there is no module: humanSize is a name of its script.
if (typeof module !== 'undefined') module.exports = { humanSize };
