// What the web tests share: where the builds are, the command line as the
// reference for every file the page and the API write, and scratch folders.
'use strict';
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
// The native build (the command line, the benchmark, the C API test's modules) and the WebAssembly build.
const nativeBuild = path.resolve(root, process.env.BRINDLECAST_BUILD || 'build');
const webBuild = path.resolve(root, process.env.BRINDLECAST_WEB_BUILD || 'build-web');
const cli = path.join(nativeBuild, 'cli', 'brindlecast-cli');
const example = path.join(root, 'examples', 'brindle_showcase.a2t');
const fixtures = path.join(nativeBuild, 'tests', 'api', 'fixtures');

// A file the tests cannot do without: its absence fails the test with the command that makes it.
function required(file, madeBy) {
    assert.ok(fs.existsSync(file), `${file} is missing: run ${madeBy} first`);
    return file;
}

function fixture(name) {
    return required(path.join(fixtures, name), 'make build (the native build with its tests)');
}

function sha256(data) {
    const hash = crypto.createHash('sha256');
    for (const part of Array.isArray(data) ? data : [data]) hash.update(part);
    return hash.digest('hex');
}

// Fresh folders under TMPDIR, removed when the process exits.
const scratchDirs = [];
process.on('exit', () => scratchDirs.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

function scratch(name) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), `brindlecast-${name}-`));
    scratchDirs.push(dir);
    return dir;
}

// Runs brindlecast-cli with `args`; its exit status and what it printed on standard error.
function runCli(args) {
    required(cli, 'make build');
    const run = childProcess.spawnSync(cli, ['--quiet', ...args], { encoding: 'utf8' });
    if (run.error) throw run.error;
    return { status: run.status, stderr: run.stderr };
}

// The command line's WAV (and VGM, with `vgm`) of `module`, with options such as ['--limit', '2'].
function cliFiles(module, options = [], vgm = false) {
    const dir = scratch('cli');
    const wav = path.join(dir, 'out.wav');
    const vgmPath = path.join(dir, 'out.vgm');
    const run = runCli([...options, ...(vgm ? ['--vgm', vgmPath] : []), module, wav]);
    assert.equal(run.status, 0, `brindlecast-cli failed on ${module}: ${run.stderr}`);
    return { wav: fs.readFileSync(wav), vgm: vgm ? fs.readFileSync(vgmPath) : null };
}

// The message the command line prints for a module that does not convert ("PATH: MESSAGE").
function cliMessage(module) {
    const run = runCli([module, path.join(scratch('cli'), 'out.wav')]);
    assert.equal(run.status, 1, `brindlecast-cli converted ${module}, which should fail`);
    const line = run.stderr.trim().split('\n').pop();
    return line.slice(line.lastIndexOf(': ') + 2);
}

module.exports = { root, nativeBuild, webBuild, cli, example, fixture, required, sha256, scratch, runCli, cliFiles,
                   cliMessage };
