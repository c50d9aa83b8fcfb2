'use strict';
// Snapshots of one process or not. A diff and the leak finder match objects
// by node id, which means nothing across processes: they stop on snapshots
// that do not look like one process's (ERR_OVRELIN_UNRELATED, the command's
// exit 4) unless asked to go on, with --unrelated or { unrelated: true }.

const { failure } = require('./errors');
const { unrelatedText } = require('./render/text');

// What goes on, as a refusal says it in the command and in the API.
const GO_ON = { command: '--unrelated goes on', api: '{ unrelated: true } goes on' };

// OLD and NEW of a diff (`from` 0, `to` 1) when `relation`, the handle's
// answer, says that they do not look like one process's snapshots.
function diffPairs(relation) {
  return relation.error === undefined && relation.unrelated ? [{ from: 0, to: 1, relation }] : [];
}

// The failure that stops a comparison of the unrelated `pairs` of `files`
// (as they are to be shown), saying how to go on (a key of GO_ON); null
// when there are none, or with `goOn`.
function unrelatedFailure(pairs, files, goOn, surface) {
  return pairs.length === 0 || goOn ? null : failure('unrelated', unrelatedText(pairs, files, GO_ON[surface]));
}

module.exports = { diffPairs, unrelatedFailure };
