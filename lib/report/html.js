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

// A page's script or style made of `files` (paths from lib/report/), in order.
const joined = (...files) => files.map((file) => fs.readFileSync(path.join(__dirname, file), 'utf8')).join('\n');

// The report's script: the command's size formatting, the sections' drawing, then the page's own code.
const SCRIPT = joined('../render/sizes.js', 'sections.js', 'page.js');
const STYLE = joined('page.css');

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
  return documentHtml(model, { generator, script: SCRIPT, style: STYLE });
}

// A page of the report's frame (header, main, footer) with `model` as its
// data, drawn by `script` in `style`; `connect`: it may fetch from its own
// origin (the live page of ovrelin serve), which the report never does.
function documentHtml(model, { generator = 'ovrelin', script, style, connect = false }) {
  // The page's own code must not close its element early either.
  if (/<\/script/i.test(script) || /<\/style/i.test(style)) throw new Error('the page script or its style closes its element');
  let data;
  try {
    data = scriptSafeJson({ ...model, generator, generated: new Date().toISOString() });
  } catch (error) {
    if (isTooLong(error)) return failure('tooLong');
    throw error;
  }
  const policy = [
    "default-src 'none'",
    `script-src ${hash(script)}`,
    `style-src ${hash(style)}`,
    'img-src data:',
    ...(connect ? ["connect-src 'self'"] : []),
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
<style>${style}</style>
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
<script>${script}</script>
</body>
</html>
`;
  if (!fits(head.length + data.length + tail.length)) return failure('tooLong');
  return { html: head + data + tail, policy };
}

module.exports = { renderHtml, documentHtml, joined, scriptSafeJson };
