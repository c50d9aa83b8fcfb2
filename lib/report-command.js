'use strict';
// `ovrelin report`: the native command's JSON (aggregate --json, diff --json)
// turned into one HTML page. Exit status as the native command: 0, 1 when a
// snapshot or the page fails, 2 on a usage error.

const fs = require('node:fs');
const path = require('node:path');
const { switchesOf } = require('./options');
const { runNative } = require('./command');
const { classesModel, diffModel, renderHtml } = require('./report');

const DEFAULT_OUTPUT = 'report.html';
const USAGE = 'Usage: ovrelin report FILE [-o report.html] [options] | ovrelin report --diff OLD NEW [-o report.html]';

function helpText() {
  const own = [
    ['-o, --output FILE', `write the page to FILE (default ${DEFAULT_OUTPUT}; '-': standard output)`],
    ['--diff', 'compare two snapshots of one process, OLD and NEW'],
  ];
  const forwarded = switchesOf('aggregate').concat(switchesOf('diff'))
    .filter((option, at, all) => all.indexOf(option) === at)
    .map((option) => {
      const only = option.commands.includes('diff') ? '' : ' (not with --diff)';
      return [option.value ? `${option.switch} ${option.value}` : option.switch, option.help + only];
    });
  const lines = [...own, ...forwarded, ['--help', 'print this help']];
  const width = Math.max(...lines.map(([name]) => name.length)) + 2;
  const wrap = (text) => text.split(' ').reduce((rows, word) => {
    const last = rows[rows.length - 1];
    if (last && last.length + 1 + word.length + width + 2 <= 80) rows[rows.length - 1] = `${last} ${word}`;
    else rows.push(word);
    return rows;
  }, []).join(`\n${' '.repeat(width + 2)}`);
  return `Usage: ovrelin report FILE [-o report.html] [options]
       ovrelin report --diff OLD NEW [-o report.html]

Writes one self-contained HTML page (it loads nothing from the network): the
totals, a bar chart of the 20 classes with the largest retained size (with
--diff: the largest changes of retained size, growth and shrink in two
colours) and a table of every class that sorts by any column and filters by
name. Snapshots may be plain or gzip.

Options:
${lines.map(([name, text]) => `  ${name.padEnd(width)}${wrap(text)}`).join('\n')}
`;
}

class UsageError extends Error {}

// The arguments as { diff, files, output, forwarded }, or { help: true }.
function parseArgs(args) {
  const parsed = { diff: false, files: [], output: DEFAULT_OUTPUT, switches: [] };
  const known = new Map(switchesOf('aggregate').concat(switchesOf('diff')).map((option) => [option.switch, option]));
  let filesOnly = false;
  for (let at = 0; at < args.length; at++) {
    const arg = args[at];
    if (filesOnly || arg === '-' || !arg.startsWith('-')) {
      parsed.files.push(arg);
      continue;
    }
    if (arg === '--') {
      filesOnly = true;
      continue;
    }
    const equals = arg.startsWith('--') ? arg.indexOf('=') : -1;
    const name = equals > 0 ? arg.slice(0, equals) : arg;
    const inline = equals > 0 ? arg.slice(equals + 1) : undefined;
    const value = () => {
      if (inline !== undefined) return inline;
      if (at + 1 >= args.length) throw new UsageError(`option '${name}' needs a value`);
      at += 1;
      return args[at];
    };
    if (name === '--help' || name === '-h') return { help: true };
    if (name === '-o' || name === '--output') {
      parsed.output = value();
      if (parsed.output === '') throw new UsageError(`option '${name}' needs a file name`);
    } else if (name === '--diff') {
      if (inline !== undefined) throw new UsageError("option '--diff' takes no value");
      parsed.diff = true;
    } else if (known.has(name)) {
      const option = known.get(name);
      if (!option.kind.parse) {
        if (inline !== undefined) throw new UsageError(`option '${name}' takes no value`);
        parsed.switches.push({ option, args: [name] });
      } else {
        const text = value();
        if (option.kind.parse(text) === undefined) {
          throw new UsageError(`option '${name}' needs ${option.kind.expected}, not '${text}'`);
        }
        parsed.switches.push({ option, args: [name, text] });
      }
    } else {
      throw new UsageError(`unknown option '${arg}'`);
    }
  }
  const command = parsed.diff ? 'diff' : 'aggregate';
  const wanted = parsed.diff ? 2 : 1;
  if (parsed.files.length < wanted) {
    throw new UsageError(parsed.diff ? 'report --diff needs two snapshots, OLD and NEW' : 'missing the snapshot FILE');
  }
  if (parsed.files.length > wanted) throw new UsageError(`unexpected argument '${parsed.files[wanted]}'`);
  const misplaced = parsed.switches.find(({ option }) => !option.commands.includes(command));
  if (misplaced) throw new UsageError(`option '${misplaced.args[0]}' does not go with --diff`);
  parsed.forwarded = parsed.switches.flatMap((entry) => entry.args);
  return parsed;
}

// The class records from the native command, or its exit status.
function nativeJson(args) {
  const { status, stdout } = runNative(args, { stdout: 'pipe' });
  if (status !== 0) return { status };
  return { json: JSON.parse(stdout.toString('utf8')) };
}

function buildModel({ diff, files, forwarded }) {
  // `--` keeps a file named like an option a file for the native command too.
  if (!diff) {
    const [file] = files;
    const result = nativeJson(['aggregate', '--json', ...forwarded, '--', file]);
    if (result.status !== undefined) return result;
    return { model: classesModel(result.json.aggregate, { title: path.basename(file), sources: [path.resolve(file)] }) };
  }
  const [oldFile, newFile] = files;
  const result = nativeJson(['diff', '--json', ...forwarded, '--', oldFile, newFile]);
  if (result.status !== undefined) return result;
  const { aggregate1, aggregate2 } = result.json.diffResult;
  return {
    model: diffModel(aggregate1, aggregate2, {
      title: `${path.basename(oldFile)} → ${path.basename(newFile)}`,
      sources: [path.resolve(oldFile), path.resolve(newFile)],
    }),
  };
}

function version() {
  try {
    return JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'package.json'), 'utf8')).version;
  } catch {
    return '';
  }
}

// Runs the command; returns its exit status.
function main(args) {
  let parsed;
  try {
    parsed = parseArgs(args);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`ovrelin: ${error.message}\n${USAGE}\n`);
    return 2;
  }
  if (parsed.help) {
    process.stdout.write(helpText());
    return 0;
  }
  const { model, status } = buildModel(parsed);
  if (!model) return status;
  const html = renderHtml(model, { generator: `ovrelin ${version()}`.trim() });
  if (parsed.output === '-') {
    process.stdout.write(html);
    return 0;
  }
  try {
    fs.writeFileSync(parsed.output, html);
  } catch (error) {
    process.stderr.write(`ovrelin: cannot write ${parsed.output}: ${error.message}\n`);
    return 1;
  }
  const classes = model.rows.length;
  process.stdout.write(`Wrote ${parsed.output} (${classes} ${classes === 1 ? 'class' : 'classes'})\n`);
  return 0;
}

module.exports = { main, parseArgs, helpText };
