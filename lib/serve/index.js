'use strict';
// `ovrelin serve FILE [OTHER [FINAL]]`: loads the snapshots once, into
// one Worker (lib/pool.js), and serves the live page (./page.js) and its
// endpoints (./routes.js) on 127.0.0.1 (./server.js) until SIGINT or
// SIGTERM, --idle-timeout, or the end of a piped standard input.

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { SnapshotPool } = require('../pool');
const { documentHtml, joined } = require('../report/html');
const { startServer } = require('./server');
const { answerer } = require('./routes');

const SCRIPT = joined('../render/sizes.js', '../render/names.js', 'sections.js', '../serve/page.js');
const STYLE = joined('page.css', '../serve/page.css');

// The page: the report's frame with the files' names (never their
// folders) and what the page can show of them.
function livePage(files, scope) {
  const names = files.map((file) => path.basename(file));
  return documentHtml({
    heading: 'Live snapshot',
    title: names.length === 1 ? names[0] : `${names[0]} → ${names[names.length - 1]}`,
    sources: names,
    scopeName: scope,
    live: { files: names, compare: names.length >= 2, leaks: names.length >= 3 },
  }, { script: SCRIPT, style: STYLE, connect: true });
}

// A standard input that is a pipe or a socket ends when whoever started
// the server goes away; a terminal or /dev/null does not say so.
function stdinIsPipe() {
  try {
    const stats = fs.fstatSync(0);
    return stats.isFIFO() || stats.isSocket();
  } catch {
    return false;
  }
}

// Resolves once the server should stop: SIGINT, SIGTERM, `idleSeconds`
// without a request (null: never), or a piped standard input that ends.
// `touch()` tells it of a request; `dispose()` removes what it listens to.
function stopSignal(idleSeconds) {
  let stop;
  const stopped = new Promise((resolve) => { stop = resolve; });
  const onSignal = () => stop('signal');
  process.once('SIGINT', onSignal);
  process.once('SIGTERM', onSignal);
  let timer = null;
  const touch = () => {
    if (idleSeconds === null) return;
    clearTimeout(timer);
    timer = setTimeout(() => stop('idle'), idleSeconds * 1000);
  };
  touch();
  const piped = stdinIsPipe();
  const onEnd = () => stop('stdin');
  if (piped) {
    process.stdin.on('end', onEnd);
    process.stdin.resume();
  }
  const dispose = () => {
    process.off('SIGINT', onSignal);
    process.off('SIGTERM', onSignal);
    clearTimeout(timer);
    if (piped) {
      process.stdin.off('end', onEnd);
      process.stdin.pause();
    }
  };
  return { stopped, touch, dispose };
}

// Opens `url` in the desktop's browser, in a process of its own that is not waited for.
function openBrowser(url) {
  const [command, args] = process.platform === 'darwin' ? ['open', [url]]
    : process.platform === 'win32' ? ['cmd', ['/c', 'start', '""', url]] : ['xdg-open', [url]];
  const child = spawn(command, args, { detached: true, stdio: 'ignore' });
  child.on('error', () => process.stderr.write(`ovrelin: could not open a browser (${command}); open the address\n`));
  child.unref();
}

// Loads `files` and serves them until stopped; `report(line)` prints the
// lines for the person who started it. Resolves when it has stopped, after
// the Worker and the server are closed; rejects with a load failure.
async function serve(files, values, report) {
  const page = livePage(files, values.scope);
  if (page.error !== undefined) throw new Error(page.error);
  // The page shows no folder of the machine, in a failure either.
  const pool = await SnapshotPool.start(values, { surface: 'command', baseNames: true });
  let server = null;
  const signal = stopSignal(values.idleTimeout);
  try {
    const names = [];
    for (const file of files) names.push(await pool.open(file));
    // The first view is ready before the address is printed.
    const answer = answerer(pool, names, { unrelated: values.unrelated });
    await answer.warm();
    server = await startServer({ port: values.port, page, answer, onRequest: signal.touch });
    report(`ovrelin serve: ${files.map((file) => path.basename(file)).join(', ')} on ${server.url}`);
    report(values.idleTimeout === null ? 'Ctrl-C stops it.'
      : `Ctrl-C stops it; so do ${values.idleTimeout} seconds without a request.`);
    if (values.open) openBrowser(server.url);
    signal.touch();
    await signal.stopped;
  } finally {
    signal.dispose();
    if (server) await server.close();
    await pool.closeAll();
  }
}

module.exports = { serve, livePage };
