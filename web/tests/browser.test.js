// The page in headless Chromium, served from 127.0.0.1 by a small static
// server and opened from file://: the example's facts, playback whose
// position moves, downloads that are the command line's files byte for
// byte, the window's message for each module that does not load, what the
// first load transfers, and a screenshot kept in build-web/test-artifacts.
'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { webBuild, example, fixture, required, sha256, scratch, cliFiles, cliMessage } = require('./support');

const puppeteer = require('puppeteer-core');

const site = path.join(webBuild, 'site');
required(path.join(site, 'index.html'), 'make web');
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const artifacts = path.join(webBuild, 'test-artifacts');
const FIRST_LOAD_LIMIT = 500 * 1024;

// Another page that uses the npm package's script, as a page of someone else's would.
const packagePage = '<!DOCTYPE html><meta charset="utf-8"><link rel="icon" href="data:,"><title>Package</title>' +
    '<script src="/package/brindlecast.js"></script>';

// Serves the site folder (and the npm package's folder under /package/) and counts what it sends; anything
// outside them is a 404.
function startServer() {
    const served = [];
    const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm' };
    const server = http.createServer((request, response) => {
        const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
        if (name === '/package.html') {
            response.writeHead(200, { 'Content-Type': types['.html'] }).end(packagePage);
            return;
        }
        const inPackage = name.startsWith('/package/');
        const folder = inPackage ? path.join(webBuild, 'package') : site;
        const file = path.join(folder, name === '/' ? 'index.html' : inPackage ? name.slice(9) : name);
        if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
            served.push({ name, bytes: 0, status: 404 });
            response.writeHead(404).end();
            return;
        }
        const body = fs.readFileSync(file);
        served.push({ name, bytes: body.length, status: 200 });
        response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                                  'Content-Length': body.length });
        response.end(body);
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, served })));
}

let browser;
let server;
let served;
let base;

before(async () => {
    ({ server, served } = await startServer());
    base = `http://127.0.0.1:${server.address().port}/`;
    const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ executablePath: required(chromium, 'make test-web (it installs chromium)'),
                                       headless: true, userDataDir: scratch('chromium-profile'), args });
});

after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
});

// A page at `url` whose console errors, page errors and failed requests are collected in `problems`.
async function browserPage(url) {
    const page = await browser.newPage();
    const problems = [];
    page.on('console', (message) => { if (message.type() === 'error') problems.push('console: ' + message.text()); });
    page.on('pageerror', (error) => problems.push('page error: ' + error.message));
    page.on('requestfailed', (request) => problems.push('request failed: ' + request.url()));
    await page.goto(url, { waitUntil: 'load' });
    return { page, problems };
}

// Brindlecast's page at `url`, once its library has started.
async function openPage(url) {
    const opened = await browserPage(url);
    await opened.page.waitForFunction(() => document.getElementById('version').textContent !== '');
    return opened;
}

// Adds files through the file button and waits until each card shows its facts or its error.
async function addFiles(page, files) {
    const before = await page.$$eval('.song', (cards) => cards.length);
    await (await page.$('#files')).uploadFile(...files);
    await page.waitForFunction((count) => {
        const cards = document.querySelectorAll('.song');
        return cards.length === count && [...cards].every((card) => card.querySelector('.facts li, .error'));
    }, { timeout: 30000 }, before + files.length);
    return (await page.$$('.song')).slice(before);
}

const text = (card, selector) => card.$eval(selector, (node) => node.textContent);

// Types `value` into the options field `selector` (or picks it in a select), as a user's edit would arrive.
async function setOption(page, selector, value) {
    await page.$eval(selector, (input, v) => {
        input.value = v;
        input.dispatchEvent(new Event('input'));
        input.dispatchEvent(new Event('change'));
    }, value);
}

// The options panel back at its defaults.
async function defaultOptions(page) {
    for (const [selector, value] of [['#rate', '44100'], ['#limit', '600'], ['#loops', '1'], ['#fade', '0'],
                                     ['#mute', ''], ['#solo', '']]) {
        await setOption(page, selector, value);
    }
}

// Waits until the card's length fact starts with `start` (the lengths are measured once the typing has paused).
async function waitForLength(page, card, start) {
    await page.waitForFunction((b, want) => b.textContent.startsWith(want), { timeout: 20000 },
                               await card.$('.facts .length b'), start);
    return text(card, '.facts .length b');
}

// Seconds as the page's clock shows them (m:ss).
const clock = (seconds) => Math.floor(seconds / 60) + ':' + String(Math.floor(seconds) % 60).padStart(2, '0');

// Presses Play and waits until the song's position has moved from its start, or the card says why it cannot play.
async function play(page, card) {
    await (await card.$('.play')).click();
    const moved = await page.waitForFunction((position, status) => {
        if (status.classList.contains('bad')) return 'status: ' + status.textContent;
        return position.textContent !== 'Order 0 · Row 0' ? 'moved' : false;
    }, { timeout: 15000 }, await card.$('.position'), await card.$('.status'));
    assert.equal(await moved.jsonValue(), 'moved');
}

// Clicks a download button and returns the bytes of the file Chromium saved, through its own downloads. Fails
// with the card's status when no file arrives within DOWNLOAD_WAIT_MS.
const DOWNLOAD_WAIT_MS = 60000;
async function download(page, card, selector) {
    const dir = scratch('downloads');
    const cdp = await page.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir, eventsEnabled: true });
    let timer;
    const done = new Promise((resolve, reject) => {
        const started = {};
        cdp.on('Browser.downloadWillBegin', (event) => { started[event.guid] = event.suggestedFilename; });
        cdp.on('Browser.downloadProgress', (event) => {
            if (event.state === 'completed') resolve(started[event.guid]);
            if (event.state === 'canceled') reject(new Error('the download was cancelled'));
        });
        timer = setTimeout(() => reject(new Error(`no download within ${DOWNLOAD_WAIT_MS / 1000} s`)),
                           DOWNLOAD_WAIT_MS);
    });
    // A click on the element itself, not at the point where it was: the card's facts are measured again a
    // moment after an option changes, and a mouse click landing while they move the button would miss it.
    await (await card.$(selector)).evaluate((button) => button.click());
    let name;
    try {
        name = await done;
    } catch (error) {
        const status = await card.$eval('.status', (node) => node.textContent).catch(() => '(card gone)');
        throw new Error(`${selector}: ${error.message}; the card's status: "${status}"`);
    } finally {
        clearTimeout(timer);
        await cdp.detach();
    }
    return { name, bytes: fs.readFileSync(path.join(dir, name)) };
}

describe('the page from a static server', () => {
    let page;
    let problems;
    let card;

    before(async () => {
        ({ page, problems } = await openPage(base));
        [card] = await addFiles(page, [example]);
    });

    after(() => page.close());

    test('the first load transfers less than 500 KB and asks for nothing outside the site', () => {
        const bytes = served.reduce((sum, s) => sum + s.bytes, 0);
        const line = `first load: ${bytes} bytes in ${served.length} requests (` +
            served.map((s) => `${s.name} ${s.bytes}`).join(', ') + ')';
        console.log(line);
        assert.ok(bytes < FIRST_LOAD_LIMIT, line);
        assert.deepEqual(served.filter((s) => s.status !== 200), []);
    });

    test('the example\'s facts', async () => {
        assert.match(await text(card, 'h2'), /brindle_showcase\.a2t/);
        assert.equal(await text(card, '.facts .tracks b'), '20');
        assert.match(await text(card, '.facts .length b'), /^1:40 \(4,416,172 frames at 44,100 Hz\), then it ends$/);
        assert.equal(await text(card, '.facts .orders b'), '13');
        fs.mkdirSync(artifacts, { recursive: true });
        await page.setViewport({ width: 900, height: 720 });
        await page.screenshot({ path: path.join(artifacts, 'web.png') });
    });

    test('Play moves the position, Pause holds it, Stop returns to the start', async () => {
        await play(page, card);
        await page.waitForFunction((el) => parseFloat(el.style.width) > 0, { timeout: 15000 },
                                   await card.$('.bar > div'));
        assert.equal(await text(card, '.play'), 'Pause');
        await (await card.$('.play')).click();
        // What the worklet played before the pause reached it is still reported; then nothing moves.
        await new Promise((resolve) => setTimeout(resolve, 250));
        const held = await text(card, '.position');
        await new Promise((resolve) => setTimeout(resolve, 400));
        assert.equal(await text(card, '.position'), held, 'the position moved while paused');
        await (await card.$('.play')).click();
        const resumed = await text(card, '.position');
        await page.waitForFunction((el, was) => el.textContent !== was, { timeout: 15000 }, await card.$('.position'),
                                   resumed);
        await (await card.$('.stop')).click();
        assert.equal(await text(card, '.position'), 'Order 0 · Row 0');
        assert.equal(await text(card, '.play'), 'Play');
    });

    test('a short song plays to its end and the card is ready to play again', async () => {
        const [short] = await addFiles(page, [fixture('short.a2t')]);
        await play(page, short);
        await page.waitForFunction((status) => status.textContent === 'Played to the end.', { timeout: 20000 },
                                   await short.$('.status'));
        assert.deepEqual([await text(short, '.play'), await text(short, '.position')], ['Play', 'Order 0 · Row 0']);
        await (await short.$('.remove')).click();
    });

    test('Download WAV and Download VGM give the command line\'s files', async () => {
        const expected = cliFiles(example, [], true);
        const wav = await download(page, card, '.download-wav');
        assert.equal(wav.name, 'brindle_showcase.wav');
        assert.equal(sha256(wav.bytes), sha256(expected.wav), 'WAV');
        assert.equal(await text(card, '.status'), 'Conversion finished');
        const vgm = await download(page, card, '.download-vgm');
        assert.equal(vgm.name, 'brindle_showcase.vgm');
        assert.equal(sha256(vgm.bytes), sha256(expected.vgm), 'VGM');
    });

    test('loops and fade: the length shown, the time played, the command and both files are the command line\'s',
         async () => {
        const expected = cliFiles(example, ['--loops', '2', '--fade', '1.5'], true);
        const frames = (expected.wav.length - 44) / 4;
        const total = clock(frames / 44100);
        assert.match(await text(card, '.facts .length b'), /^1:40 /, 'one pass before the options change');
        try {
            await setOption(page, '#loops', '2');
            await setOption(page, '#fade', '1.5');
            assert.equal(await waitForLength(page, card, total),
                         `${total} (${frames.toLocaleString('en')} frames at 44,100 Hz): 2 passes of 1:40, then a ` +
                         '1.5 s fade');
            assert.equal(await text(card, '.time'), `0:00 / ${total}`);
            assert.equal(await text(card, '.command'), 'Same bytes as: brindlecast-cli --loops 2 --fade 1.5 --vgm ' +
                         'brindle_showcase.vgm brindle_showcase.a2t brindle_showcase.wav');
            // Playback goes through every pass and the fade too.
            await play(page, card);
            assert.match(await text(card, '.time'), new RegExp(` / ${total}$`));
            await (await card.$('.stop')).click();
            const wav = await download(page, card, '.download-wav');
            assert.equal(sha256(wav.bytes), sha256(expected.wav), 'WAV');
            const vgm = await download(page, card, '.download-vgm');
            assert.equal(sha256(vgm.bytes), sha256(expected.vgm), 'VGM');
        } finally {
            await defaultOptions(page);
        }
        assert.match(await waitForLength(page, card, '1:40 '),
                     /^1:40 \(4,416,172 frames at 44,100 Hz\), then it ends$/);
    });

    test('rate, mute and solo: the command names them and the files are the command line\'s', async () => {
        const [short] = await addFiles(page, [fixture('short.a2t')]);
        const options = ['--rate', '48000', '--mute', '1'];
        const expected = cliFiles(fixture('short.a2t'), options);
        const expectedVgm = cliFiles(fixture('short.a2t'), ['--mute', '1'], true).vgm;
        try {
            await setOption(page, '#rate', '48000');
            await setOption(page, '#mute', ' 1 ');
            const frames = ((expected.wav.length - 44) / 4).toLocaleString('en');
            await waitForLength(page, short, clock((expected.wav.length - 44) / 4 / 48000) + ` (${frames} frames ` +
                                'at 48,000 Hz)');
            assert.equal(await text(short, '.command'), 'Same bytes as: brindlecast-cli --rate 48000 --mute 1 ' +
                         'short.a2t short.wav (the VGM, always at 44,100 Hz: brindlecast-cli --mute 1 --vgm ' +
                         'short.vgm short.a2t short.wav)');
            const wav = await download(page, short, '.download-wav');
            assert.equal(sha256(wav.bytes), sha256(expected.wav), 'WAV');
            const vgm = await download(page, short, '.download-vgm');
            assert.equal(sha256(vgm.bytes), sha256(expectedVgm), 'VGM');
            await setOption(page, '#mute', '');
            await setOption(page, '#solo', '2,1');
            assert.match(await text(short, '.command'), /^Same bytes as: brindlecast-cli --rate 48000 --solo 2,1 /);
            const solo = await download(page, short, '.download-wav');
            assert.equal(sha256(solo.bytes), sha256(cliFiles(fixture('short.a2t'), ['--rate', '48000', '--solo',
                                                                                      '2,1']).wav));
        } finally {
            await defaultOptions(page);
            await (await short.$('.remove')).click();
        }
    });

    test('an option out of its range is marked and named, and stops playback and downloads', async () => {
        // The field, what is typed into it, and the words the problem must hold.
        const cases = [
            ['#loops', '0', /^Play the song: a whole number of times from 1 to 1000$/], ['#loops', '1001', /1 to 1000/],
            ['#loops', '1.5', /1 to 1000/], ['#fade', '1.2345', /^Fade out over: seconds from 0 to 3600/],
            ['#fade', '3600.5', /0 to 3600/], ['#fade', '-1', /0 to 3600/],
            ['#mute', '21', /^Mute tracks: a list of tracks from 1 to 20/], ['#mute', '1-', /Mute tracks/],
            ['#solo', '0', /^Solo tracks: a list/], ['#mute', '1-20', /^Mute and solo leave no track to hear$/],
        ];
        try {
            for (const [selector, value, words] of cases) {
                const what = `${selector} ${value}`;
                await setOption(page, selector, value);
                const problem = await page.$eval('#options-problem', (p) => (p.hidden ? '' : p.textContent));
                assert.match(problem, words, what);
                assert.equal(await page.$eval(selector, (input) => input.getAttribute('aria-invalid')), 'true', what);
                assert.match(await text(card, '.command'), /^Options to fix: /, what);
                await (await card.$('.download-wav')).click();
                await page.waitForFunction((status) => status.classList.contains('bad'), { timeout: 5000 },
                                           await card.$('.status'));
                assert.match(await text(card, '.status'), /^Cannot write the file: the options to fix: /, what);
                await (await card.$('.play')).click();
                await page.waitForFunction((status) => status.textContent.startsWith('Cannot play'),
                                           { timeout: 5000 }, await card.$('.status'));
                assert.match(await text(card, '.status'), /^Cannot play: the options to fix: /, what);
                assert.equal(await text(card, '.play'), 'Play', `${what}: nothing plays`);
                await defaultOptions(page);
            }
        } finally {
            await defaultOptions(page);
        }
        assert.equal(await page.$eval('#options-problem', (p) => p.hidden), true);
        assert.match(await text(card, '.command'), /^Same bytes as: /);
        await waitForLength(page, card, '1:40 ');
    });

    test('the limit option cuts a song that never ends, and only such a song', async () => {
        const [endless, short] = await addFiles(page, [fixture('endless.a2t'), fixture('short.a2t')]);
        assert.match(await text(endless, '.facts .length b'), /does not end/);
        await page.$eval('#limit', (input) => { input.value = '1'; input.dispatchEvent(new Event('input')); });
        assert.match(await text(endless, '.command'), /--limit 1 /);
        const wav = await download(page, endless, '.download-wav');
        assert.equal(sha256(wav.bytes), sha256(cliFiles(fixture('endless.a2t'), ['--limit', '1']).wav));
        assert.equal(await text(endless, '.status'), 'Song does not end: WAV-File stopped at the length limit');
        // The short song plays about two seconds and ends: the one-second limit is not its.
        assert.doesNotMatch(await text(short, '.command'), /--limit/);
        const whole = await download(page, short, '.download-wav');
        assert.equal(sha256(whole.bytes), sha256(cliFiles(fixture('short.a2t')).wav));
        await (await short.$('.remove')).click();
    });

    test('each module that does not load shows the window\'s message', async () => {
        const dir = scratch('broken');
        const empty = path.join(dir, 'empty.a2t');
        fs.writeFileSync(empty, '');
        const noise = path.join(dir, 'noise.a2t');
        fs.writeFileSync(noise, Buffer.alloc(1048576 + 100, 0x5A));
        const files = [fixture('bad-checksum.a2t'), fixture('damaged-block.a2t'), fixture('cut-short.a2t'),
                       fixture('not-a-module.a2t'), fixture('no-order.a2t'), empty, noise];
        const cards = await addFiles(page, files);
        for (let i = 0; i < files.length; ++i) {
            assert.equal(await text(cards[i], '.error'), cliMessage(files[i]), path.basename(files[i]));
        }
        // The good card before them still plays.
        await play(page, card);
        await (await card.$('.stop')).click();
    });

    test('a file dropped on the drop zone gets its card', async () => {
        const before = (await page.$$('.song')).length;
        await page.evaluate((bytes) => {
            const files = new DataTransfer();
            files.items.add(new File([new Uint8Array(bytes)], 'dropped.a2t'));
            const zone = document.getElementById('drop');
            zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: files, bubbles: true, cancelable: true }));
            zone.dispatchEvent(new DragEvent('drop', { dataTransfer: files, bubbles: true, cancelable: true }));
        }, [...fs.readFileSync(fixture('short.a2t'))]);
        await page.waitForFunction((count) => document.querySelectorAll('.song').length === count, {}, before + 1);
        const dropped = (await page.$$('.song'))[before];
        assert.equal(await text(dropped, 'h2'), 'dropped.a2t');
        await page.waitForFunction((card) => card.querySelector('.facts .tracks, .error'), {}, dropped);
        assert.equal(await text(dropped, '.facts .tracks b'), '2');
        await (await dropped.$('.remove')).click();
    });

    test('removing a card stops its conversion: no download follows', async () => {
        const [endless] = await addFiles(page, [fixture('endless.a2t')]);
        // A minute of audio: a conversion that went on would be done, and downloaded, well within the wait below.
        await page.$eval('#limit', (input) => { input.value = '60'; input.dispatchEvent(new Event('input')); });
        const cdp = await page.target().createCDPSession();
        await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: scratch('downloads'),
                                                        eventsEnabled: true });
        let downloads = 0;
        cdp.on('Browser.downloadWillBegin', () => { downloads += 1; });
        await (await endless.$('.download-wav')).click();
        await page.waitForFunction((status) => status.textContent.startsWith('Rendering'), {},
                                   await endless.$('.status'));
        await (await endless.$('.remove')).click();
        await new Promise((resolve) => setTimeout(resolve, 4000));
        await cdp.detach();
        assert.equal(downloads, 0);
        assert.equal(await endless.evaluate((node) => node.isConnected), false);
    });

    test('no console errors, page errors or failed requests', () => {
        assert.deepEqual(problems, []);
    });
});

describe('the npm package in another page', () => {
    test('its script fetches its wasm and converts the example to the command line\'s WAV', async () => {
        const { page, problems } = await browserPage(base + 'package.html');
        try {
            const digest = await page.evaluate(async (bytes) => {
                const library = await window.Brindlecast.load();
                const made = await library.convert(new Uint8Array(bytes));
                const wav = await new Blob(made.wav).arrayBuffer();
                const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', wav));
                return Array.from(hash, (b) => b.toString(16).padStart(2, '0')).join('');
            }, [...fs.readFileSync(example)]);
            assert.equal(digest, sha256(cliFiles(example).wav));
            assert.ok(served.some((s) => s.name === '/package/brindlecast.wasm' && s.status === 200));
            assert.deepEqual(problems, []);
        } finally {
            await page.close();
        }
    });
});

describe('devices at rates of their own', () => {
    // The device's rate, the rate the page plays at, and the note beside the buttons: the library renders up to
    // 192,000 Hz, and a device above that gets a context at 48,000 Hz.
    const cases = [
        [96000, 96000, ''],
        [192000, 192000, ''],
        [200000, 48000, 'The device runs at 200000 Hz; playing at 48,000 Hz.'],
    ];
    for (const [device, plays, note] of cases) {
        test(`a ${device} Hz device: the page plays at ${plays} Hz`, async () => {
            const page = await browser.newPage();
            // Every audio context the page makes without a rate of its own runs at the device's rate.
            await page.evaluateOnNewDocument((rate) => {
                const Real = window.AudioContext;
                window.AudioContext = class extends Real {
                    constructor(options) {
                        super(options && options.sampleRate ? options : { sampleRate: rate });
                        window.audioRates = (window.audioRates || []).concat([this.sampleRate]);
                    }
                };
            }, device);
            try {
                await page.goto(base, { waitUntil: 'load' });
                const [card] = await addFiles(page, [example]);
                await play(page, card);
                const rates = await page.evaluate(() => window.audioRates);
                assert.equal(rates[rates.length - 1], plays, `contexts made: ${rates}`);
                assert.equal(await text(card, '.status'), note);
                await (await card.$('.stop')).click();
            } finally {
                await page.close();
            }
        });
    }
});

describe('the page opened from file://', () => {
    test('loads the wasm, shows the facts and plays', async () => {
        const { page, problems } = await openPage(pathToFileURL(path.join(site, 'index.html')).href);
        try {
            const [card] = await addFiles(page, [example]);
            assert.equal(await text(card, '.facts .tracks b'), '20');
            await play(page, card);
            await (await card.$('.stop')).click();
            assert.deepEqual(problems, []);
        } finally {
            await page.close();
        }
    });
});
