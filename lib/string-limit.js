'use strict';
// The report of a very large snapshot can be longer than the longest
// string JavaScript makes. Each place that makes one checks first and fails
// with TOO_LONG, the message of aggregate() and the host addon, rather than
// meeting V8's RangeError. `limit.length` is the engine's limit; only tests
// lower it, to meet it with small snapshots.

const { constants } = require('node:buffer');
const { OWN, failure } = require('./errors');

const TOO_LONG = OWN.tooLong.message;
const limit = { length: constants.MAX_STRING_LENGTH };

const fits = (length) => length <= limit.length;

// What V8 throws when a string would be too long.
const isTooLong = (error) => error instanceof RangeError && error.message === 'Invalid string length';

// A host query's result ({ json } or { error, code }), failing a report longer than the limit.
function checkedReport(result) {
  return result.error === undefined && !fits(result.json.length) ? failure('tooLong') : result;
}

// `value` as JSON text, { json } or { error, code }: results put together
// from several queries are checked again as one text.
function stringified(value) {
  try {
    return checkedReport({ json: JSON.stringify(value) });
  } catch (error) {
    if (isTooLong(error)) return failure('tooLong');
    throw error;
  }
}

module.exports = { TOO_LONG, limit, fits, isTooLong, checkedReport, stringified };
