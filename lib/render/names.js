'use strict';
// The one renderer of an object's name, as every output shows it (text and
// HTML paths, tables, findings): its class, then its own name where that
// tells more (`(system) system / NativeContext`, a closure's function
// `(closure) onTick`, a root's `(synthetic) (Stack roots)`), a string's value
// in double quotes with JSON escapes, cut at 40 code points; and where its
// code is, `script:line:column` as editors count them. The live page embeds
// this file as it is, as the report embeds ./sizes.js.

// Of the string kinds only a flat string's name is its value; a cons or a
// sliced string is named by its kind.
const VALUE_NAMED = new Set(['string']);
const QUOTED_CODE_POINTS = 40;

// A string's value as a JSON string literal, cut at QUOTED_CODE_POINTS code
// points with an ellipsis.
function quotedValue(text) {
  const points = Array.from(text);
  const cut = points.length > QUOTED_CODE_POINTS ? `${points.slice(0, QUOTED_CODE_POINTS).join('')}…` : text;
  return JSON.stringify(cut);
}

function objectTitle({ className, name, type }) {
  if (VALUE_NAMED.has(type)) return `${className} ${quotedValue(name)}`;
  return !name || name === className ? className : `${className} ${name}`;
}

// `script:line:column`; a script without a name (eval code) is <anonymous>,
// as Node.js's stack traces say.
function locationText({ script, line, column }) {
  return `${script || '<anonymous>'}:${line}:${column}`;
}

// In the page there is no module: these are names of its script.
if (typeof module !== 'undefined') module.exports = { objectTitle, locationText, quotedValue };
