'use strict';
// One self-contained HTML page from a report model (./model.js): the data as
// JSON in a non-executed script element, the page's own script and style
// inline, allowed by their hashes and nothing else. The script draws the
// model's sections into <main>.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { fits, isTooLong } = require('../string-limit');
const { failure } = require('../errors');

// The page's script: the command's size formatting, then the page's own code.
const SCRIPT = ['../render/sizes.js', 'page.js'].map((file) => fs.readFileSync(path.join(__dirname, file), 'utf8'))
  .join('\n');
const STYLE = fs.readFileSync(path.join(__dirname, 'page.css'), 'utf8');

// Class names come from the snapshot: none of them may end the script
// element or start markup, so these characters leave the JSON as escapes
// (U+2028 and U+2029 too, which older parsers take for line ends).
function scriptSafeJson(value) {
  return JSON.stringify(value).replace(/[<>&\u2028\u2029]/g,
    (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;

// The page as { html }, or { error, code } when it would be longer than a string may be.
function renderHtml(model, { generator = 'ovrelin' } = {}) {
  // The page's own code must not close its element early either.
  if (/<\/script/i.test(SCRIPT) || /<\/style/i.test(STYLE)) throw new Error('the page script or page.css closes its element');
  let data;
  try {
    data = scriptSafeJson({ ...model, generator, generated: new Date().toISOString() });
  } catch (error) {
    if (isTooLong(error)) return failure('tooLong');
    throw error;
  }
  const policy = [
    "default-src 'none'",
    `script-src ${hash(SCRIPT)}`,
    `style-src ${hash(STYLE)}`,
    'img-src data:',
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
  const head = `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${policy}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="${escapeHtml(generator)}">
<title>${escapeHtml(model.title)}</title>
<style>${STYLE}</style>
</head>
<body>
<header>
<p id="kind"></p>
<h1 id="title"></h1>
<p id="sources"></p>
<p id="scope"></p>
</header>
<main></main>
<footer id="footer"></footer>
<noscript>This report needs JavaScript to show its data.</noscript>
<script type="application/json" id="report-data">`;
  const tail = `</script>
<script>${SCRIPT}</script>
</body>
</html>
`;
  if (!fits(head.length + data.length + tail.length)) return failure('tooLong');
  return { html: head + data + tail };
}

module.exports = { renderHtml, scriptSafeJson };
