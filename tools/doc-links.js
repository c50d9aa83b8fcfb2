'use strict';
// The relative links of Markdown files and the anchors their headings make,
// as GitHub makes them: for the docs' test, which holds every link of
// README.md and docs/*.md to a file and a heading that exist, and for the
// package check, which holds them to the files the tarball ships.

// The text with the lines of fenced code blocks left empty, so that the
// lines keep their numbers.
function prose(markdown) {
  let fence = null;
  return markdown.split('\n').map((line) => {
    const marker = /^\s*(```+|~~~+)/.exec(line);
    if (marker && (fence === null || marker[1].startsWith(fence))) {
      fence = fence === null ? marker[1] : null;
      return '';
    }
    return fence === null ? line : '';
  }).join('\n');
}

// Every link and image whose target is no URL: { target, file, anchor, line }
// ('cli.md#exit-status': file 'cli.md', anchor 'exit-status'; '#scope': file
// ''). A link's text may go on over lines; inline code shows links, it has none.
function relativeLinks(markdown) {
  const text = prose(markdown).replace(/(`+)[^`]*?\1/g, (code) => code.replace(/[^\n]/g, ' '));
  const links = [];
  for (const match of text.matchAll(/!?\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)/g)) {
    const target = match[1];
    if (/^[a-z][a-z0-9+.-]*:/i.test(target)) continue;
    const hash = target.indexOf('#');
    links.push({ target, line: text.slice(0, match.index).split('\n').length,
      file: hash < 0 ? target : target.slice(0, hash), anchor: hash < 0 ? null : target.slice(hash + 1) });
  }
  return links;
}

// The anchors of the headings, as GitHub makes them: lower case, the
// punctuation dropped, each space a hyphen; a repeated one gets -1, -2, ...
function headingAnchors(markdown) {
  const anchors = new Set();
  const seen = new Map();
  for (const line of prose(markdown).split('\n')) {
    const heading = /^#{1,6}\s+(.*?)\s*#*\s*$/.exec(line);
    if (!heading) continue;
    const slug = heading[1].toLowerCase().replace(/<[^>]*>/g, '').replace(/[^\p{L}\p{M}\p{N}\s_-]/gu, '')
      .replace(/\s/g, '-');
    const count = seen.get(slug) || 0;
    seen.set(slug, count + 1);
    anchors.add(count === 0 ? slug : `${slug}-${count}`);
  }
  return anchors;
}

module.exports = { relativeLinks, headingAnchors };
