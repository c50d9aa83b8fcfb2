'use strict';
// Locations of minified scripts mapped back to their sources, with Node's
// own module.SourceMap. A script's map is the file its sourceMappingURL
// comment names (the last one, read from the script on disk: the snapshot
// keeps only the first 1 024 characters of a script) when both files exist,
// or, with a folder of maps, the one there named by that comment or after
// the script (app.min.js.map). A location keeps what the snapshot says
// under `generated`.

const fs = require('node:fs');
const path = require('node:path');
const { fileURLToPath } = require('node:url');
const { SourceMap } = require('node:module');

// The last sourceMappingURL comment of a script's text.
const MAPPING_URL = /\/[/*][#@]\s*sourceMappingURL=([^\s'"*]+)\s*(?:\*\/\s*)?$/gm;
// Read from the end of a script: the comment is its last line.
const TAIL_BYTES = 64 * 1024;
// A larger map is no map: the names come from the snapshot, which may be anyone's.
const MOST_MAP_BYTES = 256 * 1024 * 1024;

// The text of a regular file (only: a FIFO or a device that a snapshot
// names would block or never end), or its last TAIL_BYTES; null when it
// cannot be read.
function readText(file, fromEnd = false) {
  try {
    const stats = fs.statSync(file);
    if (!stats.isFile() || (!fromEnd && stats.size > MOST_MAP_BYTES)) return null;
    if (!fromEnd) return fs.readFileSync(file, 'utf8');
    const descriptor = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
    try {
      const size = fs.fstatSync(descriptor).size;
      const length = Math.min(size, TAIL_BYTES);
      const buffer = Buffer.alloc(length);
      fs.readSync(descriptor, buffer, 0, length, size - length);
      return buffer.toString('utf8');
    } finally {
      fs.closeSync(descriptor);
    }
  } catch {
    return null;
  }
}

// The file a script's name stands for: a path, or a file: URL; null for
// node:, http: and eval code, which have no file here.
function scriptFile(script) {
  if (script.startsWith('file:')) {
    try {
      return fileURLToPath(script);
    } catch {
      return null;
    }
  }
  return path.isAbsolute(script) ? script : null;
}

// The last name in a script's sourceMappingURL comments, or null.
function mappingUrl(text) {
  let last = null;
  for (const match of text.matchAll(MAPPING_URL)) last = match[1];
  return last;
}

function parseMap(text) {
  if (text === null) return null;
  try {
    return new SourceMap(JSON.parse(text));
  } catch {
    return null;
  }
}

// An inline map (data:application/json;base64,...).
function inlineMap(url) {
  const match = /^data:application\/json(?:;charset=[\w-]+)?;base64,(.*)$/.exec(url);
  return match ? parseMap(Buffer.from(match[1], 'base64').toString('utf8')) : null;
}

class SourceMaps {
  #folder;
  #byScript = new Map();  // script name -> { map, base } or null

  // `folder`: where more maps are, or null.
  constructor(folder = null) {
    this.#folder = folder;
  }

  // { map, base }: the script's map and the file its sources are relative
  // to; null when the script has none.
  #mapOf(script) {
    if (this.#byScript.has(script)) return this.#byScript.get(script);
    const found = this.#find(script);
    this.#byScript.set(script, found);
    return found;
  }

  #find(script) {
    const file = scriptFile(script);
    const text = file === null ? null : readText(file, true);
    const url = text === null ? null : mappingUrl(text);
    if (url !== null && url.startsWith('data:')) {
      const map = inlineMap(url);
      return map && { map, base: file };
    }
    const candidates = [];
    if (this.#folder !== null) {
      if (url !== null) candidates.push(path.join(this.#folder, path.basename(url)));
      const name = path.basename(file !== null ? file : script.replace(/[?#].*$/, ''));
      if (name !== '') candidates.push(path.join(this.#folder, `${name}.map`));
    }
    if (url !== null && file !== null) {
      try {
        candidates.push(url.startsWith('file:') ? fileURLToPath(url) : path.resolve(path.dirname(file), url));
      } catch {
        // A URL of another kind names no file here.
      }
    }
    for (const candidate of candidates) {
      const map = parseMap(readText(candidate));
      if (map !== null) return { map, base: candidate };
    }
    return null;
  }

  // The location in the source it was made from, `generated` the one given;
  // the location itself when no map covers it.
  map(location) {
    const found = this.#mapOf(location.script);
    if (found === null) return location;
    const origin = found.map.findOrigin(location.line, location.column);
    if (!origin || origin.fileName === undefined) return location;
    return { script: sourceName(origin.fileName, found.base), line: origin.lineNumber, column: origin.columnNumber,
      generated: location };
  }

  // `value` with every `location` in it mapped (records, lists, paths); the
  // same object when nothing changed.
  mapAll(value) {
    if (Array.isArray(value)) {
      let changed = false;
      const mapped = value.map((item) => {
        const next = this.mapAll(item);
        changed = changed || next !== item;
        return next;
      });
      return changed ? mapped : value;
    }
    if (value === null || typeof value !== 'object') return value;
    let result = value;
    for (const [key, item] of Object.entries(value)) {
      const next = key === 'location' && isLocation(item) ? this.map(item) : this.mapAll(item);
      if (next === item) continue;
      if (result === value) result = { ...value };
      result[key] = next;
    }
    return result;
  }
}

const isLocation = (item) => item !== null && typeof item === 'object' && typeof item.script === 'string' &&
  Number.isInteger(item.line) && Number.isInteger(item.column) && item.generated === undefined;

// A source as its map names it, made absolute against the map's file where
// it is relative; URLs of other kinds (webpack://) stay as they are.
function sourceName(source, base) {
  if (/^[a-z][\w+.-]*:/i.test(source)) {
    return source.startsWith('file:') ? safeFilePath(source) : source;
  }
  return path.resolve(path.dirname(base), source);
}

function safeFilePath(url) {
  try {
    return fileURLToPath(url);
  } catch {
    return url;
  }
}

// A query's result, { json } with every location mapped; the result itself
// when nothing was mapped (its text to the byte) or it is no such result.
function mappedResult(result, maps) {
  if (result === null || typeof result !== 'object' || typeof result.json !== 'string' ||
    !result.json.includes('"location":')) {
    return result;
  }
  const parsed = JSON.parse(result.json);
  const mapped = maps.mapAll(parsed);
  return mapped === parsed ? result : { ...result, json: JSON.stringify(mapped) };
}

// The handles made by mappedHandle, each with the host's own and its maps.
const wrappedHandles = new WeakMap();

// A snapshot handle of the host addon whose queries give their JSON with
// every location mapped; other calls pass through, and handles given to
// them go as the host's own.
function mappedHandle(handle, maps) {
  const wrapped = new Proxy(handle, {
    get(target, property) {
      const member = target[property];
      if (typeof member !== 'function') return member;
      return (...args) => mappedResult(member.apply(target, args.map(nativeHandle)), maps);
    },
  });
  wrappedHandles.set(wrapped, { handle, maps });
  return wrapped;
}

// The host's own handle of one that mappedHandle made; anything else as it is.
function nativeHandle(value) {
  const wrapped = value !== null && typeof value === 'object' ? wrappedHandles.get(value) : undefined;
  return wrapped ? wrapped.handle : value;
}

// The maps of a handle that mappedHandle made, else none.
function mapsOf(value) {
  const wrapped = value !== null && typeof value === 'object' ? wrappedHandles.get(value) : undefined;
  return wrapped ? wrapped.maps : new SourceMaps();
}

module.exports = { SourceMaps, mappedHandle, mappedResult, nativeHandle, mapsOf };
