// Types of Brindlecast's JavaScript API (brindlecast.js).

/** The library's status codes. */
export declare const Status: Readonly<{
    OK: 0;
    NULL_POINTER: 1;
    BAD_OPTION: 2;
    NOT_A_MODULE: 3;
    CHECKSUM: 4;
    DAMAGED_BLOCK: 5;
    NO_PLAYABLE_ORDER: 6;
    OUT_OF_MEMORY: 7;
}>;

/** The window's texts, which the command line prints too. */
export declare const Messages: Readonly<{
    INCORRECT_MODULE: string;
    INPUT_TOO_LARGE: string;
    NO_PLAYABLE_ORDER: string;
    INSUFFICIENT_MEMORY: string;
    FINISHED: string;
    SIZE_LIMIT: string;
    LENGTH_LIMIT: string;
}>;

/** The command line's output rate, 44,100 frames per second. */
export declare const OUTPUT_RATE: 44100;
/** The most frames a 16-bit stereo WAV holds (its file within 4 GiB - 1 bytes). */
export declare const WAV_FRAME_LIMIT: number;
/** How much of a module file the command line reads: 1 MiB. */
export declare const INPUT_LIMIT_BYTES: 1048576;
/** The output rates the library renders, as the command line's --rate takes them. */
export declare const MIN_RATE: 8000;
export declare const MAX_RATE: 192000;
/** The most passes (--loops). */
export declare const MAX_LOOPS: 1000;
/** The longest fade in seconds (--fade). */
export declare const MAX_FADE_SECONDS: 3600;
/** Tracks a song can have; muteTracks and soloTracks take 1 to TRACKS. */
export declare const TRACKS: 20;

export type Bytes = ArrayBuffer | ArrayBufferView;

/** A call that failed. */
export declare class BrindlecastError extends Error {
    /** The library's status code. */
    readonly status: number;
    /** Its name in Status, e.g. "NOT_A_MODULE". */
    readonly code: string;
    /** What the window says for it, e.g. "Incorrect module data!". */
    readonly windowMessage: string;
}

/** The render options the command line has too; each out of its range is refused (BAD_OPTION). */
export interface RenderOptions {
    /** Output frames per second, 8,000 to 192,000 (--rate); 44,100 by default. */
    sampleRate?: number;
    /** Times the song is played through, each pass going on from where the last ended, 1 to 1,000 (--loops); 1. */
    loops?: number;
    /** Seconds, 0 to 3,600 with up to three decimals (--fade): after the last pass the level falls to silence along
     * a raised cosine; a song that does not end fades over the last this long before its limit. 0 (no fade). */
    fadeSeconds?: number;
    /** Track numbers (1 to 20) silent in the mix; they still play (effects, timing, the register log) (--mute).
     * [] by default. */
    muteTracks?: number[];
    /** Only these tracks (1 to 20) sound in the mix (--solo); [] (all) by default. Together with muteTracks at least
     * one track must be left to hear. */
    soloTracks?: number[];
}

export interface OpenOptions extends RenderOptions {
    /** Frames after which a song that has not ended stops; 0 (the default) for none. */
    frameLimit?: number;
    /** Keep the chip's register writes for takeRegisterWrites(); false by default. */
    registerLog?: boolean;
}

export interface Position {
    order: number;
    row: number;
    framesRendered: number;
    /** The song came back to its start or reached its frame limit: rendering gives 0 frames. */
    ended: boolean;
    /** It was the frame limit that ended it. */
    atLimit: boolean;
}

export interface SongInfo {
    trackCount: number;
    patternLength: number;
    patternCount: number;
    orderLength: number;
    tempo: number;
    speed: number;
    macroSpeedup: number;
    sampleRate: number;
}

export interface RegisterWrites {
    count: number;
    /** The output frame each write comes before. */
    frame: Float64Array;
    /** 0x000-0x0FF first bank, 0x100-0x1FF second. */
    reg: Uint16Array;
    value: Uint8Array;
    /** Memory ran out and some writes are missing. */
    lost: boolean;
}

/** One song opened for rendering. Close it when done. */
export declare class Song {
    readonly sampleRate: number;
    readonly frameLimit: number;
    readonly loops: number;
    readonly fadeSeconds: number;
    /** Every track silent in the mix, muted or left out by soloTracks, in order. */
    readonly muteTracks: number[];
    readonly open: boolean;
    /** Renders interleaved stereo frames (1.0 is 16-bit full scale); returns the frames written, 0 at the end. */
    renderF32(buffer: Float32Array, frames?: number): number;
    /** Renders interleaved signed 16-bit stereo frames; returns the frames written, 0 at the end. */
    renderS16(buffer: Int16Array, frames?: number): number;
    /** One pass's length at the song's rate, without moving its position. */
    length(): { frames: number; ends: boolean };
    /** The frames rendering gives in all with the song's options (every pass, the fade, the frame limit), without
     * moving its position; `ends` is false when the song does not end and the limit cuts it. */
    outputLength(): { frames: number; ends: boolean };
    position(): Position;
    info(): SongInfo;
    /** The register writes since the last call (needs registerLog). */
    takeRegisterWrites(): RegisterWrites;
    /** Releases the song's wasm memory; safe to call twice. */
    close(): void;
}

export interface ConvertOptions extends RenderOptions {
    /** Make the WAV (default true). */
    wav?: boolean;
    /** Make the VGM register log (default false; needs the 44,100 Hz rate). */
    vgm?: boolean;
    /** The command line's --limit: seconds, 1 to 86,400. */
    limitSeconds?: number;
    /** After each pass of 65,536 frames; `totalFrames` is the whole output's length (as Song.outputLength). */
    onProgress?: (progress: { order: number; row: number; orderLength: number; frames: number;
                              totalFrames: number }) => void;
    signal?: AbortSignal;
    /** Awaited between two passes of 65,536 frames (by default a turn of the event loop). */
    yield?: () => Promise<void>;
}

export interface Conversion {
    /** The WAV file's parts, header first (null without wav). */
    wav: Uint8Array[] | null;
    /** The VGM file's parts, header first (null without vgm). */
    vgm: Uint8Array[] | null;
    vgmTruncated: boolean;
    frames: number;
    atLimit: boolean;
    /** The command line's closing message, e.g. "Conversion finished". */
    message: string;
}

/** The library in one WebAssembly instance. */
export declare class Library {
    readonly version: string;
    statusText(status: number): string;
    /** Opens a module (copied); throws a BrindlecastError when it does not open. */
    open(data: Bytes, options?: OpenOptions): Song;
    /** Converts a module as brindlecast-cli does, the same bytes. */
    convert(data: Bytes, options?: ConvertOptions): Promise<Conversion>;
}

/** Builds the command line's VGM file from register writes. */
export declare class VgmWriter {
    constructor(maxBytes?: number);
    readonly truncated: boolean;
    write(frame: number, reg: number, value: number): void;
    writeAll(writes: RegisterWrites): void;
    /** Ends the log after `frames` frames and returns the file's parts, header first. */
    finish(frames: number): Uint8Array[];
}

/** Starts the WebAssembly module; without options one instance is shared. */
export declare function load(options?: {
    wasmBinary?: ArrayBuffer | Uint8Array;
    locateFile?: (path: string, prefix: string) => string;
}): Promise<Library>;

/** The window's message for an open failure (`cut`: the file was longer than 1 MiB). */
export declare function windowMessage(status: number, cut?: boolean): string;
/** The part of a module file the command line reads. */
export declare function moduleImage(data: Bytes): { image: Uint8Array; cut: boolean };
/** The tracks of a list such as "1,3-5", as --mute and --solo take it, in order; throws a BrindlecastError
 * (BAD_OPTION) for anything else. */
export declare function parseTracks(text: string): number[];
/** A 44-byte 16-bit stereo PCM WAV header with both sizes filled in. */
export declare function wavHeader(frames: number, sampleRate?: number): Uint8Array;
