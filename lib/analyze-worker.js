'use strict';
// Runs one native analysis off the caller's thread; posts its text: the
// report {"aggregate":[...],"scope":...}, or the failure message.

const fs = require('node:fs');
const { parentPort, workerData } = require('node:worker_threads');
const { analyzeSnapshot } = require('./native').host();

const GZIP_FORMAT = 2;

// gzip by its first two bytes (1f 8b). Only a regular file can be peeked at
// and read again; anything else, or a file that cannot be opened, goes to
// the native reader as plain, which reports the failure in its own words.
function looksGzipped(path) {
  let fd;
  try {
    if (!fs.statSync(path).isFile()) return false;
    fd = fs.openSync(path, 'r');
    const head = Buffer.alloc(2);
    return fs.readSync(fd, head, 0, 2, 0) === 2 && head[0] === 0x1f && head[1] === 0x8b;
  } catch {
    return false;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

const { path, maxStringLength, gzip, verbose, compat, scope } = workerData;
const gzipped = gzip === 'auto' ? looksGzipped(path) : gzip;
parentPort.postMessage(analyzeSnapshot(path, maxStringLength, gzipped ? GZIP_FORMAT : 0, verbose, compat, scope));
