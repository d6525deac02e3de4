// The JavaScript API in Node, against the native command line: the same WAV
// and VGM bytes, the same messages for modules that do not load, rendering
// in any buffer size and format, a wasm heap that does not grow with use,
// and the npm package as packed. Ends with a benchmark line (no timing is
// asserted).
'use strict';
const { describe, test, before } = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { webBuild, nativeBuild, example, fixture, required, sha256, scratch, cliFiles, cliMessage, cli, runCli } =
    require('./support');

const packageScript = required(path.join(webBuild, 'package', 'brindlecast.js'), 'make web');
const siteScript = required(path.join(webBuild, 'site', 'brindlecast.js'), 'make web');
const Brindlecast = require(packageScript);

let library;
before(async () => {
    library = await Brindlecast.load();
});

const read = (file) => fs.readFileSync(file);

// A float sample (1.0 is 16-bit full scale) as the 16-bit sample the library makes of it: to the nearest, halves to
// even, within the 16-bit range.
function toS16(sample) {
    const scaled = sample * 32768;
    let near = Math.round(scaled);
    if (near - scaled === 0.5 && near % 2 !== 0) near -= 1;
    return Math.max(-32768, Math.min(32767, near));
}

// Every frame of a song through `render` in buffers of `frames` frames, as the bytes of 16-bit samples.
function renderAll(song, frames, format) {
    const parts = [];
    const buffer = format === 'f32' ? new Float32Array(2 * frames) : new Int16Array(2 * frames);
    for (;;) {
        const got = format === 'f32' ? song.renderF32(buffer) : song.renderS16(buffer);
        if (format === 'f32') {
            const samples = new Int16Array(2 * got);
            for (let i = 0; i < samples.length; ++i) samples[i] = toS16(buffer[i]);
            parts.push(Buffer.from(samples.buffer));
        } else {
            parts.push(Buffer.from(new Uint8Array(buffer.buffer, 0, got * 4)));  // a copy: the buffer is used again
        }
        if (got < frames) return Buffer.concat(parts);
    }
}

describe('the command line\'s files', () => {
    // Modules and the command line's options: each file must be the command line's, byte for byte, and the
    // whole output's length the conversion's progress reports must be the frames it gave. The VGM is at
    // 44,100 Hz only.
    const cases = [
        { name: 'the example song', module: () => example, cli: [], api: {} },
        { name: 'a short song', module: () => fixture('short.a2t'), cli: [], api: {} },
        { name: 'a song that never ends, cut by --limit 2', module: () => fixture('endless.a2t'),
          cli: ['--limit', '2'], api: { limitSeconds: 2 } },
        { name: 'the example song, --loops 2 --fade 1.5', module: () => example,
          cli: ['--loops', '2', '--fade', '1.5'], api: { loops: 2, fadeSeconds: 1.5 } },
        { name: 'the example song, --rate 48000 --loops 2 --fade 1.5', module: () => example, noVgm: true,
          cli: ['--rate', '48000', '--loops', '2', '--fade', '1.5'],
          api: { sampleRate: 48000, loops: 2, fadeSeconds: 1.5 } },
        { name: 'a short song, --loops 3 --fade 0.125', module: () => fixture('short.a2t'),
          cli: ['--loops', '3', '--fade', '0.125'], api: { loops: 3, fadeSeconds: 0.125 } },
        { name: 'a song that never ends fading out before its limit, --limit 2 --fade 0.5',
          module: () => fixture('endless.a2t'), cli: ['--limit', '2', '--fade', '0.5'],
          api: { limitSeconds: 2, fadeSeconds: 0.5 } },
        { name: 'a short song at 96,000 Hz, --rate 96000 --loops 2', module: () => fixture('short.a2t'), noVgm: true,
          cli: ['--rate', '96000', '--loops', '2'], api: { sampleRate: 96000, loops: 2 } },
    ];
    for (const c of cases) {
        test(`${c.name}: WAV${c.noVgm ? '' : ' and VGM'}`, async () => {
            const expected = cliFiles(c.module(), c.cli, !c.noVgm);
            let totalFrames = -1;
            const made = await library.convert(read(c.module()), {
                ...c.api, vgm: !c.noVgm, onProgress: (p) => { totalFrames = p.totalFrames; } });
            assert.equal(sha256(made.wav), sha256(expected.wav), 'WAV');
            if (!c.noVgm) assert.equal(sha256(made.vgm), sha256(expected.vgm), 'VGM');
            assert.equal(made.frames, (expected.wav.length - 44) / 4);
            assert.equal(totalFrames, made.frames, 'the whole output\'s length, as the progress had it');
        });
    }

    test('the example song\'s WAV through the page\'s script (the wasm inside it)', async () => {
        delete require.cache[siteScript];
        const site = require(siteScript);
        assert.notEqual(site, Brindlecast);
        const made = await (await site.load()).convert(read(example));
        assert.equal(sha256(made.wav), sha256(cliFiles(example).wav));
    });

    test('the end of a song: "Conversion finished", or the limit that cut it', async () => {
        const ends = await library.convert(read(fixture('short.a2t')));
        assert.deepEqual([ends.message, ends.atLimit], ['Conversion finished', false]);
        const cut = await library.convert(read(fixture('endless.a2t')), { limitSeconds: 1 });
        assert.deepEqual([cut.message, cut.atLimit, cut.frames],
                         ['Song does not end: WAV-File stopped at the length limit', true, 44100]);
    });
});

describe('modules that do not load', () => {
    // The API's message must be the command line's (the window's) for each.
    const dir = scratch('hostile');
    const big = (name, fill) => {
        const file = path.join(dir, name);
        const bytes = Buffer.alloc(Brindlecast.INPUT_LIMIT_BYTES + 4096);
        fill(bytes);
        fs.writeFileSync(file, bytes);
        return file;
    };
    const cases = [
        { name: 'a wrong checksum', file: () => fixture('bad-checksum.a2t'), code: 'CHECKSUM' },
        { name: 'a block that does not unpack', file: () => fixture('damaged-block.a2t'), code: 'DAMAGED_BLOCK' },
        { name: 'a module cut short', file: () => fixture('cut-short.a2t'), code: 'NOT_A_MODULE' },
        { name: 'text', file: () => fixture('not-a-module.a2t'), code: 'NOT_A_MODULE' },
        { name: 'no playable order', file: () => fixture('no-order.a2t'), code: 'NO_PLAYABLE_ORDER' },
        { name: 'an empty file', code: 'NOT_A_MODULE',
          file: () => { const f = path.join(dir, 'empty.a2t'); fs.writeFileSync(f, ''); return f; } },
        { name: 'noise longer than 1 MiB', code: 'NOT_A_MODULE',
          file: () => big('noise.a2t', (b) => { for (let i = 0; i < b.length; ++i) b[i] = (i * 2654435761) >>> 24; }) },
        // Only the first 1 MiB is read, and the checksum covers all of it: "too large".
        { name: 'the example with zeros after it, past 1 MiB', code: 'CHECKSUM',
          file: () => big('padded.a2t', (b) => read(example).copy(b)) },
    ];
    for (const c of cases) {
        test(c.name, async () => {
            const bytes = read(c.file());
            await assert.rejects(library.convert(bytes), (error) => {
                assert.ok(error instanceof Brindlecast.BrindlecastError);
                assert.equal(error.code, c.code);
                assert.equal(error.windowMessage, cliMessage(c.file()));
                return true;
            });
        });
    }

    // Each refused option with the words its error must hold: the option's name, or what is wrong.
    const twenty = Array.from({ length: 20 }, (_, i) => i + 1);
    // `openOnly`: an option of open() that convert() does not take.
    const refused = [
        [{ sampleRate: 7999 }, /sampleRate 7999/], [{ sampleRate: 192001 }, /sampleRate/],
        [{ sampleRate: 44100.5 }, /sampleRate/], [{ sampleRate: '44100' }, /sampleRate/],
        [{ frameLimit: -1 }, /frameLimit/, 'openOnly'], [{ frameLimit: 2 ** 60 }, /frameLimit/, 'openOnly'],
        [{ loops: 0 }, /loops 0: not a number of passes from 1 to 1000/], [{ loops: 1001 }, /loops 1001/],
        [{ loops: 1.5 }, /loops/], [{ loops: '2' }, /loops/], [{ loops: null }, /loops/],
        [{ fadeSeconds: -0.001 }, /fadeSeconds -0.001: not a number of seconds from 0 to 3600/],
        [{ fadeSeconds: 3600.001 }, /fadeSeconds/], [{ fadeSeconds: 1.2345 }, /three decimals/],
        [{ fadeSeconds: NaN }, /fadeSeconds/], [{ fadeSeconds: Infinity }, /fadeSeconds/],
        [{ fadeSeconds: '1' }, /fadeSeconds/],
        [{ muteTracks: [0] }, /muteTracks \[0\]: not an array of track numbers from 1 to 20/],
        [{ muteTracks: [21] }, /muteTracks/], [{ muteTracks: [1.5] }, /muteTracks/],
        [{ muteTracks: '1' }, /muteTracks/],
        [{ muteTracks: 3 }, /muteTracks/], [{ soloTracks: [21] }, /soloTracks/], [{ soloTracks: ['1'] }, /soloTracks/],
        [{ muteTracks: twenty }, /no track to hear/],
        [{ muteTracks: twenty.slice(0, 10), soloTracks: twenty.slice(0, 10) }, /no track to hear/],
    ];
    // The edges of each range, taken.
    const accepted = [{ sampleRate: 8000 }, { sampleRate: 192000 }, { loops: 1000 }, { fadeSeconds: 3600 },
                      { fadeSeconds: 0.001 }, { muteTracks: twenty.slice(1) }, { soloTracks: [20] },
                      { muteTracks: [], soloTracks: [] }, { muteTracks: [3, 1, 3] }];

    test('options out of their range are refused, by open and by convert before the module is read', async () => {
        const bytes = read(example);
        for (const [options, words, openOnly] of refused) {
            const name = JSON.stringify(options, (key, value) => Number.isNaN(value) ? 'NaN' : value);
            assert.throws(() => library.open(bytes, options), { code: 'BAD_OPTION', message: words }, name);
            if (openOnly) continue;
            await assert.rejects(library.convert(new Uint8Array(0), options), { code: 'BAD_OPTION', message: words },
                                 name);
        }
        assert.throws(() => library.open('not bytes'), TypeError);
        await assert.rejects(library.convert(bytes, { vgm: true, sampleRate: 48000 }), { code: 'BAD_OPTION' });
        await assert.rejects(library.convert(bytes, { limitSeconds: 0 }), { code: 'BAD_OPTION' });
    });

    test('options at the edges of their ranges are taken, and the song keeps them', () => {
        const bytes = read(fixture('short.a2t'));
        for (const options of accepted) {
            const song = library.open(bytes, options);
            try {
                assert.deepEqual([song.loops, song.fadeSeconds], [options.loops || 1, options.fadeSeconds || 0]);
                const muted = [...new Set(options.muteTracks || [])].sort((x, y) => x - y);
                if (!options.soloTracks || options.soloTracks.length === 0) assert.deepEqual(song.muteTracks, muted);
            } finally {
                song.close();
            }
        }
        const solo = library.open(bytes, { muteTracks: [2], soloTracks: [1, 2, 3] });
        assert.deepEqual(solo.muteTracks, [2, ...twenty.slice(3)], 'muted, and every track the solo leaves out');
        solo.close();
    });
});

describe('track lists as the command line takes them', () => {
    // Each list with the tracks it names, or null where --solo refuses it.
    const lists = [
        ['1', [1]], ['1,3-5', [1, 3, 4, 5]], ['5-3', null], ['3-5,1', [1, 3, 4, 5]], ['20', [20]], ['007', [7]],
        ['1-20', Array.from({ length: 20 }, (_, i) => i + 1)], ['5-5', [5]], ['2,2', [2]],
        ['', null], ['0', null], ['21', null], ['1,', null], [',1', null], ['1-', null], ['-3', null],
        ['1 ,2', null], ['+1', null], ['1.0', null], ['1-3-5', null], ['a', null], ['0-2', null],
    ];
    for (const [text, tracks] of lists) {
        test(JSON.stringify(text), () => {
            const module = fixture('short.a2t');
            const run = runCli(['--solo', text, module, path.join(scratch('cli'), 'out.wav')]);
            assert.equal(run.status, tracks ? 0 : 2, `brindlecast-cli --solo ${text}: ${run.stderr}`);
            if (tracks) assert.deepEqual(Brindlecast.parseTracks(text), tracks);
            else assert.throws(() => Brindlecast.parseTracks(text), { code: 'BAD_OPTION' });
        });
    }
});

describe('rendering', () => {
    test('any buffer size gives the same frames, and the floats round to the 16-bit samples', () => {
        const bytes = read(fixture('short.a2t'));
        const reference = renderAll(library.open(bytes, { sampleRate: 48000 }), 65536, 's16');
        for (const [frames, format] of [[1, 's16'], [1000, 's16'], [8193, 's16'], [127, 'f32'], [20000, 'f32']]) {
            const song = library.open(bytes, { sampleRate: 48000 });
            try {
                assert.equal(sha256(renderAll(song, frames, format)), sha256(reference), `${frames} frames, ${format}`);
            } finally {
                song.close();
            }
        }
    });

    test('length, position and facts at another rate', () => {
        const song = library.open(read(example), { sampleRate: 22050 });
        try {
            const length = song.length();
            assert.equal(length.ends, true);
            assert.deepEqual(song.position(), { order: 0, row: 0, framesRendered: 0, ended: false, atLimit: false });
            const info = song.info();
            assert.equal(info.sampleRate, 22050);
            assert.equal(info.trackCount, 20);
            const buffer = new Float32Array(2 * 100000);
            let total = 0;
            let orders = new Set();
            for (let got; (got = song.renderF32(buffer)) > 0;) {
                total += got;
                orders.add(song.position().order);
            }
            assert.equal(total, length.frames, 'the length query and the render agree');
            assert.equal(orders.size, info.orderLength, 'the position went through every order');
            const end = song.position();
            assert.deepEqual([end.ended, end.atLimit, end.framesRendered], [true, false, total]);
        } finally {
            song.close();
        }
    });

    test('register writes come in frame order, the set-up first, and stop at the end', () => {
        const song = library.open(read(fixture('short.a2t')), { registerLog: true });
        try {
            const setUp = song.takeRegisterWrites();
            assert.ok(setUp.count > 0 && setUp.frame.every((f) => f === 0), 'the set-up writes before frame 0');
            const frames = renderAll(song, 4096, 's16').length / 4;
            const rest = song.takeRegisterWrites();
            assert.equal(rest.lost, false);
            assert.ok(rest.count > 0);
            for (let i = 1; i < rest.count; ++i) assert.ok(rest.frame[i] >= rest.frame[i - 1], `write ${i} goes back`);
            assert.ok(rest.frame[rest.count - 1] <= frames);
            assert.ok(rest.reg.every((r) => r <= 0x1FF));
            assert.equal(song.takeRegisterWrites().count, 0, 'taken writes are gone');
        } finally {
            song.close();
        }
        const unlogged = library.open(read(example));
        assert.throws(() => unlogged.takeRegisterWrites(), /registerLog/);
        unlogged.close();
    });

    test('the whole output\'s length is what rendering gives, with every pass, the fade and the limit', () => {
        const short = read(fixture('short.a2t'));
        const endless = read(fixture('endless.a2t'));
        // Module, options, and whether the output ends (false: the limit cuts it).
        const cases = [
            [short, {}, true], [short, { loops: 2 }, true], [short, { fadeSeconds: 1.5 }, true],
            [short, { loops: 3, fadeSeconds: 0.5, sampleRate: 22050 }, true],
            [short, { loops: 4, frameLimit: 100000 }, false],
            [short, { loops: 2, fadeSeconds: 2, frameLimit: 100000 }, false],
            [endless, { frameLimit: 30000 }, false], [endless, { frameLimit: 30000, fadeSeconds: 0.25 }, false],
        ];
        for (const [bytes, options, ends] of cases) {
            const name = (bytes === short ? 'short ' : 'endless ') + JSON.stringify(options);
            const song = library.open(bytes, options);
            try {
                const pass = song.length();
                const output = song.outputLength();
                assert.equal(output.ends, ends, name);
                if ((options.loops || 1) > 1 && ends) assert.ok(output.frames > pass.frames, name);
                const frames = renderAll(song, 65536, 's16').length / 4;
                assert.equal(frames, output.frames, name);
                assert.deepEqual(song.outputLength(), output, `${name}: the query does not move the song`);
            } finally {
                song.close();
            }
        }
    });

    test('muted tracks reach the library: silent in the mix, as the command line\'s --solo 1', async () => {
        const bytes = read(example);
        const plain = library.open(bytes);
        const all = renderAll(plain, 65536, 's16');
        plain.close();
        const solo = await library.convert(bytes, { soloTracks: [1] });
        const expected = cliFiles(example, ['--solo', '1']);
        // The file's parts: the header, then the frames.
        assert.notEqual(sha256(solo.wav.slice(1)), sha256(all), 'the solo changed nothing');
        assert.equal(sha256(solo.wav), sha256(expected.wav));
    });

    test('a closed song refuses to render, and closing twice is harmless', () => {
        const song = library.open(read(example));
        song.close();
        song.close();
        assert.equal(song.open, false);
        assert.throws(() => song.renderS16(new Int16Array(2)), /closed/);
    });
});

describe('the wasm heap', () => {
    test('stays the same size over many songs opened, rendered, logged and closed', async () => {
        const bytes = read(fixture('short.a2t'));
        const cycle = async () => {
            for (let i = 0; i < 20; ++i) {
                const song = library.open(bytes, { registerLog: true });
                song.renderF32(new Float32Array(2 * 30000));
                song.takeRegisterWrites();
                song.close();
                assert.throws(() => library.open(read(fixture('bad-checksum.a2t'))));
            }
            await library.convert(bytes, { vgm: true });
        };
        await cycle();
        const heap = library.module.HEAPU8.length;
        for (let round = 0; round < 5; ++round) await cycle();
        assert.equal(library.module.HEAPU8.length, heap);
    });
});

test('the npm package as packed: its files, its version, and the same WAV', async () => {
    const dir = scratch('pack');
    const packed = childProcess.execFileSync('npm', ['pack', '--silent', '--pack-destination', dir,
                                                     path.join(webBuild, 'package')], { encoding: 'utf8' }).trim();
    childProcess.execFileSync('tar', ['-xzf', path.join(dir, packed.split('\n').pop()), '-C', dir]);
    const unpacked = path.join(dir, 'package');
    assert.deepEqual(fs.readdirSync(unpacked).sort(),
                     ['README.md', 'brindlecast.d.ts', 'brindlecast.js', 'brindlecast.wasm', 'package.json']);
    const installed = require(path.join(unpacked, 'brindlecast.js'));
    const own = await installed.load();
    assert.equal(own.version, JSON.parse(fs.readFileSync(path.join(unpacked, 'package.json'), 'utf8')).version);
    const made = await own.convert(read(fixture('short.a2t')));
    assert.equal(sha256(made.wav), sha256(cliFiles(fixture('short.a2t')).wav));
});

test('benchmark: the example song under WebAssembly and natively (printed, not asserted)', async (t) => {
    const bytes = read(example);
    const frames = library.open(bytes).length().frames;
    const seconds = frames / Brindlecast.OUTPUT_RATE;
    let best = Infinity;
    for (let i = 0; i < 3; ++i) {
        const song = library.open(bytes);
        const buffer = new Int16Array(2 * 65536);
        const start = process.hrtime.bigint();
        while (song.renderS16(buffer) > 0) { /* the frames are not kept */ }
        best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
        song.close();
    }
    const native = nativeMilliseconds();
    const line = `benchmark: WebAssembly renders the example song (${seconds.toFixed(2)} s) ` +
        `in ${best.toFixed(0)} ms, ` +
        `${(seconds * 1000 / best).toFixed(1)}x real time; native ${native.ms.toFixed(0)} ms (${native.how}), ` +
        `WebAssembly at ${(native.ms / best).toFixed(2)} of native speed`;
    t.diagnostic(line);
    console.log(line);
});

// The native library's time for the same song: Google Benchmark's BM_LibraryRender where the benchmarks are
// built, otherwise the command line's whole conversion, best of three.
function nativeMilliseconds() {
    const bench = path.join(nativeBuild, 'bench', 'render', 'bench_render');
    if (fs.existsSync(bench)) {
        const out = childProcess.execFileSync(bench, ['--benchmark_filter=BM_LibraryRender',
                                                      '--benchmark_format=json'], { encoding: 'utf8' });
        const run = JSON.parse(out).benchmarks.find((b) => b.name.startsWith('BM_LibraryRender'));
        return { ms: run.real_time, how: 'bench_render BM_LibraryRender' };
    }
    const wav = path.join(scratch('bench'), 'out.wav');
    let best = Infinity;
    for (let i = 0; i < 3; ++i) {
        const start = process.hrtime.bigint();
        childProcess.execFileSync(cli, ['--quiet', example, wav]);
        best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
    }
    return { ms: best, how: 'brindlecast-cli, whole conversion' };
}
