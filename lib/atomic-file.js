'use strict';
// Every file the command writes goes through writeFileAtomically(): the
// data goes to a new file beside the output, then takes the output's place
// by rename(), so that a full disk, an error or a kill while writing leaves
// the earlier file as it was, never a cut one. An output that is a
// symbolic link stays one: the file it names is replaced. What is not a
// regular file (/dev/null, a pipe, a terminal) takes the data as it is.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { writeFailure } = require('./errors');

// A page may be as long as a string can be: it is written a slice at a
// time, so that only one slice at a time is held as UTF-8 besides it.
const SLICE_CHARACTERS = 1 << 20;

function statsOf(file) {
  try {
    return fs.statSync(file);
  } catch {
    return null;  // not there yet (or a dangling link, which is replaced)
  }
}

// The file that `file` names: itself, or the end of its symbolic links.
function targetOf(file) {
  try {
    return fs.realpathSync(file);
  } catch {
    return file;
  }
}

// A name beside `target` that no other writer takes (the file is made with 'wx').
function temporaryName(target) {
  const unique = `${process.pid}-${crypto.randomBytes(4).toString('hex')}`;
  return path.join(path.dirname(target), `.${path.basename(target)}.${unique}.tmp`);
}

// Writes all of `bytes`; the system may take fewer than asked at a time.
function writeBytes(fd, bytes) {
  for (let done = 0; done < bytes.length;) done += fs.writeSync(fd, bytes, done, bytes.length - done);
}

function writeData(fd, data) {
  if (Buffer.isBuffer(data)) {
    writeBytes(fd, data);
    return;
  }
  for (let at = 0; at < data.length;) {
    let end = Math.min(at + SLICE_CHARACTERS, data.length);
    // A surrogate pair stays in one slice, or each half would become U+FFFD.
    const last = data.charCodeAt(end - 1);
    if (end < data.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    writeBytes(fd, Buffer.from(data.slice(at, end), 'utf8'));
    at = end;
  }
}

// Writes and syncs `data` into the new file `temporary`, with the mode of
// the file it replaces, if any; closes it whatever happens, and throws the
// first error.
function writeTemporary(temporary, data, mode) {
  const fd = fs.openSync(temporary, 'wx', 0o666);
  let failure = null;
  try {
    if (mode !== null) fs.fchmodSync(fd, mode);
    writeData(fd, data);
    // On the disk before it takes the output's place, so that a crash cannot leave an empty file there.
    fs.fsyncSync(fd);
  } catch (error) {
    failure = error;
  }
  try {
    fs.closeSync(fd);
  } catch (error) {
    failure = failure || error;
  }
  if (failure) throw failure;
}

// A device or a pipe: no file to replace, and no sync (a pipe has none).
function writeInPlace(file, data) {
  const fd = fs.openSync(file, 'w');
  try {
    writeData(fd, data);
  } finally {
    fs.closeSync(fd);
  }
}

// Writes `data` (a string, as UTF-8, or a Buffer) to `file` in one step;
// returns null, or the failure { error, code } with the file as it was.
function writeFileAtomically(file, data) {
  const stats = statsOf(file);
  if (stats !== null && !stats.isFile()) {
    try {
      writeInPlace(file, data);
      return null;
    } catch (error) {
      return writeFailure(file, error);
    }
  }
  const target = stats === null ? file : targetOf(file);
  const temporary = temporaryName(target);
  try {
    writeTemporary(temporary, data, stats === null ? null : stats.mode & 0o7777);
    fs.renameSync(temporary, target);
    return null;
  } catch (error) {
    try {
      fs.unlinkSync(temporary);
    } catch {
      // It was never made.
    }
    return writeFailure(file, error);
  }
}

module.exports = { writeFileAtomically, SLICE_CHARACTERS };
