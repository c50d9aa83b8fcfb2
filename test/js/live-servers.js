'use strict';
// The live servers in tests: `ovrelin serve` and `ovrelin mcp` started as
// children in a process group of their own, so that a test can tell that
// nothing of theirs is left once they exit.

const path = require('node:path');
const { spawn } = require('node:child_process');

const BIN = path.resolve(__dirname, '..', '..', 'bin', 'ovrelin.js');

// Whether any process of the group `pgid` is still there.
function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch (error) {
    return error.code !== 'ESRCH';
  }
}

// Resolves { code, signal } when `child` exits, or rejects after `ms`.
function exited(child, ms = 20000) {
  return new Promise((resolve, reject) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      resolve({ code: child.exitCode, signal: child.signalCode });
      return;
    }
    const timer = setTimeout(() => reject(new Error(`the server did not exit within ${ms} ms`)), ms);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal });
    });
  });
}

// `ovrelin serve ...args` in `cwd`: resolves { child, url, base, stderr() }
// once it prints its address.
function startServe(args, cwd) {
  const child = spawn(process.execPath, [BIN, 'serve', ...args], { cwd, detached: true,
    stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const found = /http:\/\/127\.0\.0\.1:\d+\/\?token=[\w-]+/.exec(stdout);
      if (found) resolve({ child, url: found[0], base: found[0].replace(/\/\?token=.*/, ''), stdout: () => stdout,
        stderr: () => stderr });
    });
    child.once('exit', (code) => reject(new Error(`serve exited with ${code} before its address: ${stderr}`)));
  });
}

module.exports = { BIN, groupAlive, exited, startServe };
