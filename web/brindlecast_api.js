/* Brindlecast's JavaScript API over the library built as WebAssembly.
 *
 * Emscripten appends this file to its glue (--extern-post-js), where
 * createBrindlecastModule is the glue's factory. In Node and bundlers the
 * script exports the API (require('brindlecast')); in a page it becomes the
 * global `Brindlecast`.
 *
 *     const library = await Brindlecast.load();
 *     const song = library.open(bytes, { sampleRate: 48000 });
 *     const frames = new Float32Array(2 * 4096);
 *     while (song.renderF32(frames) > 0) ...
 *     song.close();
 *
 * Every handle and buffer the API takes from the wasm heap is given back by
 * close() (and, for a song that is dropped without it, once the garbage
 * collector finds it), so the heap stays the size of the songs open at once. */
(function (root, factory) {
    'use strict';
    const api = factory(typeof createBrindlecastModule === 'function' ? createBrindlecastModule : null);
    if (typeof module === 'object' && module && module.exports) module.exports = api;
    else root.Brindlecast = api;
})(typeof globalThis !== 'undefined' ? globalThis : this, function (createModule) {
    'use strict';

    const isNode = typeof process === 'object' && process !== null && process.versions != null &&
        process.versions.node != null && typeof window === 'undefined';

    // The library's status codes (brindlecast_status).
    const Status = Object.freeze({
        OK: 0,
        NULL_POINTER: 1,
        BAD_OPTION: 2,
        NOT_A_MODULE: 3,
        CHECKSUM: 4,
        DAMAGED_BLOCK: 5,
        NO_PLAYABLE_ORDER: 6,
        OUT_OF_MEMORY: 7,
    });
    const statusNames = Object.keys(Status);

    // The command line's output: rate, WAV header, the most frames a WAV
    // holds (its file within 4 GiB - 1 bytes), and the part of a module it reads.
    const OUTPUT_RATE = 44100;
    const WAV_HEADER_BYTES = 44;
    const WAV_FRAME_LIMIT = Math.floor((0xFFFFFFFF - WAV_HEADER_BYTES) / 4);
    const INPUT_LIMIT_BYTES = 1048576;
    const CONVERSION_PASS_FRAMES = 65536;

    // The command line's ranges for the render options (cli/cli_options.cpp).
    const MIN_RATE = 8000;
    const MAX_RATE = 192000;
    const MAX_LOOPS = 1000;
    const MAX_FADE_SECONDS = 3600;
    const TRACKS = 20;

    // The window's texts (Unit1/run_messages.h).
    const Messages = Object.freeze({
        INCORRECT_MODULE: 'Incorrect module data!',
        INPUT_TOO_LARGE: 'A2T-File too large (more than 1 MiB)',
        NO_PLAYABLE_ORDER: 'No playable order in module!',
        INSUFFICIENT_MEMORY: 'Insufficient memory!',
        FINISHED: 'Conversion finished',
        SIZE_LIMIT: 'Song does not end: WAV-File stopped at its size limit',
        LENGTH_LIMIT: 'Song does not end: WAV-File stopped at the length limit',
    });

    // Frames one render call into the wasm heap covers; the caller's buffer may be any size.
    const SCRATCH_FRAMES = 8192;
    // Words per logged register write in the glue's log (frame low, frame high, register << 8 | value).
    const LOG_WORDS = 3;

    /** The message the window shows for a module the library would not open (`cut`: the file was longer than
     * the 1 MiB that was read). */
    function windowMessage(status, cut) {
        switch (status) {
            case Status.NO_PLAYABLE_ORDER: return Messages.NO_PLAYABLE_ORDER;
            case Status.OUT_OF_MEMORY: return Messages.INSUFFICIENT_MEMORY;
            default: return cut ? Messages.INPUT_TOO_LARGE : Messages.INCORRECT_MODULE;
        }
    }

    /** A failed call: `status` is the library's code, `code` its name, `windowMessage` what the window would say. */
    class BrindlecastError extends Error {
        constructor(status, text, cut) {
            super(text);
            this.name = 'BrindlecastError';
            this.status = status;
            this.code = statusNames[status] || 'UNKNOWN';
            this.windowMessage = status === Status.BAD_OPTION ? text : windowMessage(status, Boolean(cut));
        }
    }

    /** Bytes as a Uint8Array view (no copy), from an ArrayBuffer or any typed array or DataView. */
    function bytesOf(data) {
        if (data instanceof Uint8Array) return data;
        if (data instanceof ArrayBuffer) return new Uint8Array(data);
        if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
        throw new TypeError('Brindlecast: module data must be an ArrayBuffer or a typed array');
    }

    /** What the command line reads of a module file: its first 1 MiB, and whether the file is longer. */
    function moduleImage(data) {
        const bytes = bytesOf(data);
        const cut = bytes.length > INPUT_LIMIT_BYTES;
        return { image: cut ? bytes.subarray(0, INPUT_LIMIT_BYTES) : bytes, cut };
    }

    // Writes a 32-bit little-endian value.
    function putLe32(bytes, at, value) {
        bytes[at] = value & 0xFF;
        bytes[at + 1] = (value >>> 8) & 0xFF;
        bytes[at + 2] = (value >>> 16) & 0xFF;
        bytes[at + 3] = (value >>> 24) & 0xFF;
    }

    /** The 44-byte header of a 16-bit stereo PCM WAV of `frames` frames at `sampleRate`, sizes filled in. */
    function wavHeader(frames, sampleRate = OUTPUT_RATE) {
        const h = new Uint8Array(WAV_HEADER_BYTES);
        const tag = (at, text) => { for (let i = 0; i < 4; ++i) h[at + i] = text.charCodeAt(i); };
        const dataBytes = frames * 4;
        if (!Number.isSafeInteger(dataBytes) || dataBytes < 0 || dataBytes + WAV_HEADER_BYTES - 8 > 0xFFFFFFFF)
            throw new RangeError('Brindlecast: a WAV cannot hold ' + frames + ' frames');
        tag(0, 'RIFF');
        putLe32(h, 4, dataBytes + WAV_HEADER_BYTES - 8);
        tag(8, 'WAVE');
        tag(12, 'fmt ');
        putLe32(h, 16, 16);                // format chunk length
        h[20] = 1;                         // PCM
        h[22] = 2;                         // channels
        putLe32(h, 24, sampleRate);
        putLe32(h, 28, sampleRate * 4);    // bytes per second
        h[32] = 4;                         // bytes per frame
        h[34] = 16;                        // bits per sample
        tag(36, 'data');
        putLe32(h, 40, dataBytes);
        return h;
    }

    // VGM 1.51 for a YMF262 at 14.4 MHz, as the command line writes it (cli/vgm_writer.cpp).
    const VGM_HEADER_BYTES = 0x80;
    const VGM_MAX_BYTES = 0xFFFFFFFF + 4;
    const VGM_MAX_WAIT = 0xFFFF;
    const VGM_CHUNK_BYTES = 65536;

    /** Builds the command line's VGM file from register writes and the frame count: the same bytes as
     * `brindlecast-cli --vgm`. Waits count frames at 44,100 per second. */
    class VgmWriter {
        constructor(maxBytes = VGM_MAX_BYTES) {
            this.maxBytes = maxBytes;
            this.bytes = VGM_HEADER_BYTES;  // the file's length with what is written so far
            this.emittedFrame = 0;          // the frame the commands so far have waited to
            this.totalFrames = 0;
            this.truncated = false;         // the log reached the largest size the header can describe
            this.finished = false;
            this.chunks = [];
            this.chunk = new Uint8Array(VGM_CHUNK_BYTES);
            this.used = 0;
        }

        /** True when `count` more bytes still leave room for the end command; otherwise the log stops here. */
        fits(count) {
            if (!this.truncated && this.bytes + count + 1 <= this.maxBytes) {
                this.bytes += count;
                return true;
            }
            this.truncated = true;
            return false;
        }

        // Appends one byte to the commands.
        put(byte) {
            if (this.used === this.chunk.length) {
                this.chunks.push(this.chunk);
                this.chunk = new Uint8Array(VGM_CHUNK_BYTES);
                this.used = 0;
            }
            this.chunk[this.used++] = byte;
        }

        // Wait commands up to `frame`, each in its shortest form, as the command line writes them.
        waitUntil(frame) {
            while (this.emittedFrame < frame && this.fits(3)) {
                const wait = Math.min(frame - this.emittedFrame, VGM_MAX_WAIT);
                if (wait <= 16) {
                    this.put(0x70 + wait - 1);
                    this.bytes -= 2;
                } else if (wait === 735) {
                    this.put(0x62);
                    this.bytes -= 2;
                } else if (wait === 882) {
                    this.put(0x63);
                    this.bytes -= 2;
                } else {
                    this.put(0x61);
                    this.put(wait & 0xFF);
                    this.put(wait >>> 8);
                }
                this.emittedFrame += wait;
            }
        }

        /** One write of `value` to register `reg` (0x000-0x1FF) before output frame `frame`. */
        write(frame, reg, value) {
            this.waitUntil(frame);
            if (!this.fits(3)) return;
            this.put(reg & 0x100 ? 0x5F : 0x5E);
            this.put(reg & 0xFF);
            this.put(value & 0xFF);
        }

        /** Every write of a Song.takeRegisterWrites() result, in order. */
        writeAll(writes) {
            for (let i = 0; i < writes.count; ++i) this.write(writes.frame[i], writes.reg[i], writes.value[i]);
        }

        /** Ends the log after `frames` frames of audio and returns the file as its parts (header first). */
        finish(frames) {
            if (this.finished) throw new Error('Brindlecast: the VGM is finished already');
            this.finished = true;
            this.waitUntil(frames);
            this.put(0x66);  // the end command always has its byte kept free
            this.bytes += 1;
            this.totalFrames = this.emittedFrame;
            const parts = [this.vgmHeader()].concat(this.chunks, [this.chunk.subarray(0, this.used)]);
            this.chunks = [];
            return parts;
        }

        // The 128-byte header for the commands written.
        vgmHeader() {
            const h = new Uint8Array(VGM_HEADER_BYTES);
            h.set([0x56, 0x67, 0x6D, 0x20], 0);           // "Vgm "
            putLe32(h, 0x04, this.bytes - 4);              // end-of-file offset
            putLe32(h, 0x08, 0x151);                       // version 1.51
            putLe32(h, 0x18, this.totalFrames);            // samples in all
            putLe32(h, 0x34, VGM_HEADER_BYTES - 0x34);     // data offset, from this field
            putLe32(h, 0x5C, 14400000);                    // YMF262 clock
            return h;
        }
    }

    // Handles not closed by their owner, released when their Song is collected.
    const leaked = typeof FinalizationRegistry === 'function'
        ? new FinalizationRegistry((held) => held.release())
        : null;

    /** One song opened for rendering: its own player, chip and clock in the wasm heap. */
    class Song {
        constructor(library, handle, options) {
            const m = library.module;
            const scratch = m._malloc(SCRATCH_FRAMES * 8);
            const facts = m._malloc(64);
            this._library = library;
            this._m = m;
            this._handle = handle;
            this._scratch = scratch;
            this._facts = facts;
            this._logging = options.registerLog;
            this._logParts = [];
            this._logCount = 0;
            this._logLost = false;
            this.sampleRate = options.sampleRate;
            this.frameLimit = options.frameLimit;
            this.loops = options.loops;
            this.fadeSeconds = options.fadeSeconds;
            this.muteTracks = tracksOfMask(options.muteMask);
            // What close() releases; it must not hold the Song itself, or the registry would keep it alive.
            const release = { release: () => { m._bcw_close(handle); m._free(scratch); m._free(facts); } };
            this._release = release;
            if (!scratch || !facts) {
                release.release();
                throw new BrindlecastError(Status.OUT_OF_MEMORY, library.statusText(Status.OUT_OF_MEMORY));
            }
            if (leaked) leaked.register(this, release, this);
        }

        // The handle, or an error for a closed song.
        _live() {
            if (!this._handle) throw new Error('Brindlecast: the song is closed');
            return this._handle;
        }

        /** Releases the song and the wasm memory it holds; calling it again does nothing. */
        close() {
            if (!this._handle) return;
            if (leaked) leaked.unregister(this);
            this._release.release();
            this._handle = 0;
        }

        /** True until close(). */
        get open() { return this._handle !== 0; }

        // Renders `frames` frames into `buffer` through the scratch area, `kind` 'f32' or 's16'.
        _render(buffer, frames, kind) {
            const h = this._live();
            const m = this._m;
            const total = frames === undefined ? Math.floor(buffer.length / 2) : frames;
            if (!Number.isSafeInteger(total) || total < 0 || 2 * total > buffer.length)
                throw new RangeError('Brindlecast: the buffer holds ' + buffer.length / 2 + ' frames, not ' + frames);
            let done = 0;
            while (done < total) {
                const want = Math.min(total - done, SCRATCH_FRAMES);
                const got = kind === 'f32' ? m._bcw_render_f32(h, this._scratch, want)
                    : m._bcw_render_s16(h, this._scratch, want);
                // The heap views are read after the call: they are new whenever the heap grew.
                const view = kind === 'f32' ? m.HEAPF32 : m.HEAP16;
                const first = this._scratch / view.BYTES_PER_ELEMENT;
                buffer.set(view.subarray(first, first + 2 * got), 2 * done);
                done += got;
                if (this._logging) this._drainLog();
                if (got < want) break;
            }
            return done;
        }

        /** Renders into `buffer` (interleaved left, right; 1.0 is 16-bit full scale) up to `frames` frames (all it
         * holds by default); returns the frames written: fewer at the song's end, 0 after it. */
        renderF32(buffer, frames) {
            if (!(buffer instanceof Float32Array)) throw new TypeError('Brindlecast: renderF32 needs a Float32Array');
            return this._render(buffer, frames, 'f32');
        }

        /** As renderF32, as signed 16-bit samples, the command line's WAV data. */
        renderS16(buffer, frames) {
            if (!(buffer instanceof Int16Array)) throw new TypeError('Brindlecast: renderS16 needs an Int16Array');
            return this._render(buffer, frames, 's16');
        }

        /** The length of one pass at the song's rate, without touching its position: { frames, ends }. `ends` is
         * false when the song does not come back to its start within the frame limit (or the longest WAV). */
        length() {
            const h = this._live();
            const m = this._m;
            const status = m._bcw_length(h, this._facts);
            if (status !== Status.OK) throw new BrindlecastError(status, this._library.statusText(status));
            const at = this._facts / 8;
            return { frames: m.HEAPF64[at], ends: m.HEAPF64[at + 1] === 1 };
        }

        /** The frames rendering gives in all with the song's options (every pass, the fade, the frame limit),
         * without touching its position: { frames, ends }. `ends` is false when the song does not end and the frame
         * limit (or the longest WAV without one) cuts it. */
        outputLength() {
            const h = this._live();
            const m = this._m;
            const status = m._bcw_output_length(h, this._facts);
            if (status !== Status.OK) throw new BrindlecastError(status, this._library.statusText(status));
            const at = this._facts / 8;
            return { frames: m.HEAPF64[at], ends: m.HEAPF64[at + 1] === 1 };
        }

        /** Where the song is: { order, row, framesRendered, ended, atLimit }. */
        position() {
            const m = this._m;
            m._bcw_position(this._live(), this._facts);
            const at = this._facts / 8;
            const flags = m.HEAPF64[at + 3];
            return {
                order: m.HEAPF64[at],
                row: m.HEAPF64[at + 1],
                framesRendered: m.HEAPF64[at + 2],
                ended: (flags & 1) !== 0,
                atLimit: (flags & 2) !== 0,
            };
        }

        /** Facts about the song as loaded: { trackCount, patternLength, patternCount, orderLength, tempo, speed,
         * macroSpeedup, sampleRate }. */
        info() {
            const m = this._m;
            m._bcw_info(this._live(), this._facts);
            const w = m.HEAPU32.subarray(this._facts / 4, this._facts / 4 + 8);
            return {
                trackCount: w[0],
                patternLength: w[1],
                patternCount: w[2],
                orderLength: w[3],
                tempo: w[4],
                speed: w[5],
                macroSpeedup: w[6],
                sampleRate: w[7],
            };
        }

        // Moves the glue's log into JavaScript memory, so the wasm heap holds one render call's writes at most.
        _drainLog() {
            const m = this._m;
            const h = this._handle;
            const count = m._bcw_log_count(h);
            if (m._bcw_log_overflowed(h)) this._logLost = true;
            if (count === 0) return;
            const first = m._bcw_log_data(h) / 4;
            this._logParts.push(m.HEAPU32.slice(first, first + count * LOG_WORDS));
            this._logCount += count;
            m._bcw_log_clear(h);
        }

        /** The chip's register writes since the last call (the song's set-up first), each before the output frame
         * it names: { count, frame: Float64Array, reg: Uint16Array, value: Uint8Array, lost }. `lost` is true
         * when memory ran out and some writes are missing. Open with { registerLog: true } to have them. */
        takeRegisterWrites() {
            this._live();
            if (!this._logging) throw new Error('Brindlecast: open the song with { registerLog: true } for its writes');
            this._drainLog();
            const count = this._logCount;
            const out = {
                count,
                frame: new Float64Array(count),
                reg: new Uint16Array(count),
                value: new Uint8Array(count),
                lost: this._logLost,
            };
            let i = 0;
            for (const part of this._logParts) {
                for (let w = 0; w < part.length; w += LOG_WORDS, ++i) {
                    out.frame[i] = part[w] + part[w + 1] * 4294967296;
                    out.reg[i] = part[w + 2] >>> 8;
                    out.value[i] = part[w + 2] & 0xFF;
                }
            }
            this._logParts = [];
            this._logCount = 0;
            return out;
        }
    }

    // A refused option: `name` and the value given, and what it should have been.
    function badOption(name, value, what) {
        let shown;
        try {
            shown = typeof value === 'string' ? JSON.stringify(value) : Array.isArray(value) ? '[' + value + ']'
                : String(value);
        } catch (error) {
            shown = typeof value;
        }
        return new BrindlecastError(Status.BAD_OPTION, 'an option is out of its range: ' + name + ' ' + shown + ': ' +
                                    what);
    }

    /** The tracks of a list such as "1,3-5" (the command line's --mute and --solo), as an array of track numbers
     * in order; throws a BrindlecastError (BAD_OPTION) for text that is not such a list of tracks 1 to 20. */
    function parseTracks(text) {
        const bad = () => badOption('tracks', text, 'not a list of tracks from 1 to 20, such as 1,3-5');
        if (typeof text !== 'string') throw bad();
        const track = (word) => {
            if (!/^[0-9]{1,12}$/.test(word)) throw bad();
            const t = Number(word);
            if (t < 1 || t > TRACKS) throw bad();
            return t;
        };
        let mask = 0;
        for (const item of text.split(',')) {
            const dash = item.indexOf('-');
            const first = track(dash < 0 ? item : item.slice(0, dash));
            const last = dash < 0 ? first : track(item.slice(dash + 1));
            if (last < first) throw bad();
            for (let t = first; t <= last; ++t) mask |= 1 << (t - 1);
        }
        return tracksOfMask(mask);
    }

    // The track numbers of a mask (bit t-1 for track t), in order.
    function tracksOfMask(mask) {
        const tracks = [];
        for (let t = 1; t <= TRACKS; ++t) if (mask & (1 << (t - 1))) tracks.push(t);
        return tracks;
    }

    // An option's array of track numbers as a mask; undefined and [] are none.
    function maskOfTracks(name, tracks) {
        if (tracks === undefined) return 0;
        const bad = () => badOption(name, tracks, 'not an array of track numbers from 1 to 20');
        if (!Array.isArray(tracks)) throw bad();
        let mask = 0;
        for (const t of tracks) {
            if (!Number.isInteger(t) || t < 1 || t > TRACKS) throw bad();
            mask |= 1 << (t - 1);
        }
        return mask;
    }

    // The render options of a call, checked against the command line's ranges.
    function renderOptions(options) {
        const o = options || {};
        const sampleRate = o.sampleRate === undefined ? OUTPUT_RATE : o.sampleRate;
        const frameLimit = o.frameLimit === undefined ? 0 : o.frameLimit;
        const loops = o.loops === undefined ? 1 : o.loops;
        const fadeSeconds = o.fadeSeconds === undefined ? 0 : o.fadeSeconds;
        if (!Number.isInteger(sampleRate) || sampleRate < MIN_RATE || sampleRate > MAX_RATE)
            throw badOption('sampleRate', sampleRate, 'not a rate from 8000 to 192000 Hz');
        if (!Number.isSafeInteger(frameLimit) || frameLimit < 0)
            throw badOption('frameLimit', frameLimit, 'not a number of frames from 0 (none) up');
        if (!Number.isInteger(loops) || loops < 1 || loops > MAX_LOOPS)
            throw badOption('loops', loops, 'not a number of passes from 1 to 1000');
        // The command line takes up to three decimals: the value must be one of those numbers.
        if (typeof fadeSeconds !== 'number' || !(fadeSeconds >= 0 && fadeSeconds <= MAX_FADE_SECONDS) ||
            Number(fadeSeconds.toFixed(3)) !== fadeSeconds)
            throw badOption('fadeSeconds', fadeSeconds, 'not a number of seconds from 0 to 3600 with up to three ' +
                            'decimals');
        const all = (1 << TRACKS) - 1;
        const solo = maskOfTracks('soloTracks', o.soloTracks);
        const muteMask = maskOfTracks('muteTracks', o.muteTracks) | (solo !== 0 ? ~solo & all : 0);
        if (muteMask === all)
            throw new BrindlecastError(Status.BAD_OPTION, 'an option is out of its range: muteTracks and soloTracks ' +
                                       'leave no track to hear');
        return { sampleRate, frameLimit, loops, fadeSeconds, muteMask, registerLog: Boolean(o.registerLog) };
    }

    // Lets the page draw (or Node's event loop turn) between two passes of a long conversion.
    function defaultYield() {
        if (typeof setImmediate === 'function') return new Promise((resolve) => setImmediate(resolve));
        return new Promise((resolve) => setTimeout(resolve, 0));
    }

    /** The library in one WebAssembly instance. */
    class Library {
        constructor(module) {
            this.module = module;
            this._cell = module._malloc(8);
            this.version = module.UTF8ToString(module._brindlecast_version_string());
        }

        /** The library's short English text for a status. */
        statusText(status) {
            return this.module.UTF8ToString(this.module._brindlecast_status_text(status));
        }

        /** Opens a module from an ArrayBuffer or typed array (copied; the caller keeps its buffer) with options
         * { sampleRate (8,000-192,000; 44,100), frameLimit (frames; 0 for none), loops (passes, 1-1000; 1),
         * fadeSeconds (0-3600, up to three decimals; 0), muteTracks (track numbers 1-20 silent in the mix; []),
         * soloTracks (only these sound; [] for all), registerLog (false) }, in the command line's ranges. Throws
         * a BrindlecastError (BAD_OPTION for an option out of its range) when the module does not open. */
        open(data, options) {
            const bytes = bytesOf(data);
            const o = renderOptions(options);
            const m = this.module;
            const at = m._malloc(Math.max(bytes.length, 1));
            if (!at) throw new BrindlecastError(Status.OUT_OF_MEMORY, this.statusText(Status.OUT_OF_MEMORY));
            let handle = 0;
            try {
                m.HEAPU8.set(bytes, at);
                handle = m._bcw_open(at, bytes.length, o.sampleRate, o.frameLimit, o.loops, o.fadeSeconds, o.muteMask,
                                     o.registerLog ? 1 : 0, this._cell);
            } finally {
                m._free(at);
            }
            if (!handle) {
                const status = m.HEAP32[this._cell / 4];
                throw new BrindlecastError(status, this.statusText(status));
            }
            return new Song(this, handle, o);
        }

        // The song's register writes since the last call; a log that lost some is memory that ran out.
        _writesOf(song) {
            const writes = song.takeRegisterWrites();
            if (writes.lost) throw new BrindlecastError(Status.OUT_OF_MEMORY, this.statusText(Status.OUT_OF_MEMORY));
            return writes;
        }

        /** Converts a module as `brindlecast-cli` does: the first 1 MiB of the file, the song from a fresh player
         * and chip, cut at the WAV's limit or at `limitSeconds`. Options: { wav (true), vgm (false), sampleRate
         * (--rate; 44,100, which the VGM needs), loops (--loops), fadeSeconds (--fade), muteTracks (--mute),
         * soloTracks (--solo), limitSeconds (--limit), onProgress({ order, row, orderLength, frames, totalFrames }),
         * signal (an AbortSignal), yield (between passes) }. Resolves to { wav, vgm (arrays of Uint8Array, ready
         * for a Blob), frames, atLimit, message }; rejects with a BrindlecastError whose windowMessage is the
         * window's text when the module does not open (or the option's problem for one out of its range). */
        async convert(data, options) {
            const o = options || {};
            const wantWav = o.wav !== false;
            const wantVgm = Boolean(o.vgm);
            const sampleRate = o.sampleRate === undefined ? OUTPUT_RATE : o.sampleRate;
            if (wantVgm && sampleRate !== OUTPUT_RATE)
                throw badOption('sampleRate', sampleRate, 'the VGM is at 44,100 Hz');
            let frameLimit = WAV_FRAME_LIMIT;
            if (o.limitSeconds !== undefined) {
                if (!Number.isInteger(o.limitSeconds) || o.limitSeconds < 1 || o.limitSeconds > 86400)
                    throw badOption('limitSeconds', o.limitSeconds, 'not a number of seconds from 1 to 86400');
                frameLimit = Math.min(o.limitSeconds * sampleRate, WAV_FRAME_LIMIT);
            }
            const openOptions = { sampleRate, frameLimit, loops: o.loops, fadeSeconds: o.fadeSeconds,
                                  muteTracks: o.muteTracks, soloTracks: o.soloTracks, registerLog: wantVgm };
            renderOptions(openOptions);  // a bad option is refused before the module is looked at
            const pause = typeof o.yield === 'function' ? o.yield : defaultYield;
            const { image, cut } = moduleImage(data);
            let song;
            try {
                song = this.open(image, openOptions);
            } catch (error) {
                if (error instanceof BrindlecastError) throw new BrindlecastError(error.status, error.message, cut);
                throw error;
            }
            try {
                const orderLength = song.info().orderLength;
                // The whole output's length takes a second run of the player: only for a progress display.
                const totalFrames = o.onProgress ? song.outputLength().frames : 0;
                const vgm = wantVgm ? new VgmWriter() : null;
                const pcm = [];
                const samples = new Int16Array(2 * CONVERSION_PASS_FRAMES);
                let frames = 0;
                for (;;) {
                    if (o.signal && o.signal.aborted) throw abortError();
                    const got = song.renderS16(samples);
                    frames += got;
                    if (wantWav && got > 0) pcm.push(new Uint8Array(samples.buffer.slice(0, got * 4)));
                    if (vgm) vgm.writeAll(this._writesOf(song));
                    const p = song.position();
                    if (o.onProgress) o.onProgress({ order: p.order, row: p.row, orderLength, frames, totalFrames });
                    if (got < CONVERSION_PASS_FRAMES) break;
                    await pause();
                }
                const atLimit = song.position().atLimit;
                if (vgm) vgm.writeAll(this._writesOf(song));
                const message = !atLimit ? Messages.FINISHED
                    : frameLimit < WAV_FRAME_LIMIT ? Messages.LENGTH_LIMIT : Messages.SIZE_LIMIT;
                return {
                    wav: wantWav ? [wavHeader(frames, sampleRate)].concat(pcm) : null,
                    vgm: vgm ? vgm.finish(frames) : null,
                    vgmTruncated: vgm ? vgm.truncated : false,
                    frames,
                    atLimit,
                    message,
                };
            } finally {
                song.close();
            }
        }
    }

    // The error a stopped conversion rejects with.
    function abortError() {
        if (typeof DOMException === 'function') return new DOMException('The conversion was stopped', 'AbortError');
        const error = new Error('The conversion was stopped');
        error.name = 'AbortError';
        return error;
    }

    // In Node the wasm is read from beside this script: the glue's own loader would fetch it by path, which
    // Node's fetch refuses. A script with the wasm inside it (the page's) has no file beside it.
    function nodeWasmBinary() {
        if (!isNode || typeof __dirname !== 'string' || typeof require !== 'function') return undefined;
        const fs = require('fs');
        const path = require('path').join(__dirname, 'brindlecast.wasm');
        return fs.existsSync(path) ? fs.readFileSync(path) : undefined;
    }

    let shared = null;

    /** Instantiates the WebAssembly module and resolves to a Library. Options: { wasmBinary (the .wasm bytes),
     * locateFile (url => url, where the .wasm is fetched from) }; without options the instance is shared. */
    function load(options) {
        if (!createModule) return Promise.reject(new Error('Brindlecast: the WebAssembly glue is missing'));
        if (!options && shared) return shared;
        const settings = {};
        const o = options || {};
        const binary = o.wasmBinary !== undefined ? o.wasmBinary : nodeWasmBinary();
        if (binary !== undefined) settings.wasmBinary = binary;
        if (o.locateFile) settings.locateFile = o.locateFile;
        const made = createModule(settings).then((module) => new Library(module));
        if (!options) {
            shared = made;
            made.catch(() => { shared = null; });
        }
        return made;
    }

    return Object.freeze({
        load,
        Status,
        Messages,
        BrindlecastError,
        VgmWriter,
        windowMessage,
        moduleImage,
        wavHeader,
        parseTracks,
        OUTPUT_RATE,
        WAV_FRAME_LIMIT,
        INPUT_LIMIT_BYTES,
        MIN_RATE,
        MAX_RATE,
        MAX_LOOPS,
        MAX_FADE_SECONDS,
        TRACKS,
    });
});
