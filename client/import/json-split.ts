// Splits the conversations JSON of an export into uploads under a size limit, on conversation
// boundaries, as its bytes stream in: each upload is itself a JSON list of whole conversations, so a
// history of any size is sent in pieces the service takes one at a time, and none is ever held whole.
//
// Only the structure is followed (strings, escapes, nesting); the conversations are not parsed.

/** One upload's bytes, in the pieces they arrived in, and how many conversations it holds. */
export interface SplitBody {
  pieces: Uint8Array[];
  bytes: number;
  conversations: number;
}

/** The text is not a list and too large to send whole. */
export class SplitTooLargeError extends Error {
  constructor() {
    super('too large');
    this.name = 'SplitTooLargeError';
  }
}

const OPEN_LIST = 0x5b;
const CLOSE_LIST = 0x5d;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;
const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const BOM = [0xef, 0xbb, 0xbf];
const OPEN = new Uint8Array([OPEN_LIST]);
const CLOSE = new Uint8Array([CLOSE_LIST]);
const SEPARATOR = new Uint8Array([COMMA]);

function isSpace(byte: number): boolean {
  return byte === 0x20 || byte === 0x0a || byte === 0x0d || byte === 0x09;
}

type Mode = 'unknown' | 'list' | 'whole' | 'finished';

/** How many backslashes stand right before `end`, not looking before `start`. */
function backslashesBefore(chunk: Uint8Array, end: number, start: number): number {
  let count = 0;
  for (let i = end - 1; i >= start && chunk[i] === BACKSLASH; i--) count++;
  return count;
}

export class ConversationSplitter {
  /** Conversations larger than one upload may be, left out. */
  oversized = 0;
  /** A conversation cut off by the end of the text, left out. */
  truncated = 0;

  private mode: Mode = 'unknown';
  private depth = 0;
  private inString = false;
  private escaped = false;
  private inElement = false;
  private element: Uint8Array[] = [];
  private elementBytes = 0;
  private body: Uint8Array[] = [];
  private bodyBytes = 0;
  private bodyCount = 0;
  private ready: SplitBody[] = [];

  /**
   * `limit`: the most one upload of conversations holds; `wholeLimit`: the most a text that is not a
   * list may hold, as it can only be sent whole.
   */
  constructor(
    private readonly limit: number,
    private readonly wholeLimit = limit,
  ) {}

  /** Takes the next bytes of the text; answers the uploads they completed. */
  push(chunk: Uint8Array): SplitBody[] {
    let at = 0;
    if (this.mode === 'unknown') at = this.detect(chunk);
    if (this.mode === 'whole') this.pushWhole(chunk.subarray(at));
    else if (this.mode === 'list') this.scan(chunk, at);
    return this.take();
  }

  /** The text has ended: answers the last uploads. */
  end(): SplitBody[] {
    if (this.mode === 'list' && this.inElement) {
      this.truncated++;
      this.dropElement();
    }
    if (this.mode === 'whole') {
      if (this.bodyBytes > 0) this.ready.push({ pieces: this.body, bytes: this.bodyBytes, conversations: 0 });
      this.body = [];
      this.bodyBytes = 0;
    } else {
      this.flush();
    }
    this.mode = 'finished';
    return this.take();
  }

  private take(): SplitBody[] {
    const ready = this.ready;
    this.ready = [];
    return ready;
  }

  /** Skips a byte-order mark and white space; a list is split, anything else is sent as it is. */
  private detect(chunk: Uint8Array): number {
    let at = 0;
    while (at < chunk.length && (isSpace(chunk[at]!) || BOM.includes(chunk[at]!))) at++;
    if (at === chunk.length) return at;
    if (chunk[at] === OPEN_LIST) {
      this.mode = 'list';
      this.depth = 1;
      return at + 1;
    }
    this.mode = 'whole';
    return at;
  }

  private pushWhole(piece: Uint8Array): void {
    if (piece.length === 0) return;
    this.bodyBytes += piece.length;
    if (this.bodyBytes > this.wholeLimit) throw new SplitTooLargeError();
    this.body.push(piece);
  }

  private scan(chunk: Uint8Array, from: number): void {
    let start = this.inElement ? from : -1;
    const length = chunk.length;
    for (let i = from; i < length; i++) {
      if (this.inString) {
        i = this.stringEnd(chunk, i);
        continue;
      }
      const byte = chunk[i]!;
      if (byte === QUOTE) {
        this.inString = true;
      } else if (byte === OPEN_OBJECT || byte === OPEN_LIST) {
        this.depth++;
      } else if (byte === CLOSE_OBJECT || (byte === CLOSE_LIST && this.depth > 1)) {
        this.depth--;
      } else if (this.depth === 1 && (byte === COMMA || byte === CLOSE_LIST)) {
        if (this.inElement) this.finishElement(chunk.subarray(start, i));
        start = -1;
        if (byte === CLOSE_LIST) {
          this.depth = 0;
          this.mode = 'finished';
          this.flush();
          return;
        }
        continue;
      } else if (isSpace(byte) && !this.inElement) {
        continue;
      }
      if (!this.inElement && this.depth >= 1) {
        this.inElement = true;
        start = i;
      }
    }
    if (this.inElement && start >= 0) this.addToElement(chunk.subarray(start));
  }

  /**
   * Inside a string from `at`: answers the index of its closing quote (the string is then over), or the
   * chunk's last index when the string goes on into the next chunk. Text is skipped with `indexOf`
   * rather than byte by byte; a quote counts as closing when an even run of backslashes precedes it.
   */
  private stringEnd(chunk: Uint8Array, at: number): number {
    let start = at;
    if (this.escaped) {
      this.escaped = false;
      start += 1;
      if (start >= chunk.length) return chunk.length - 1;
    }
    for (let search = start; ;) {
      const quote = chunk.indexOf(QUOTE, search);
      if (quote < 0) {
        this.escaped = backslashesBefore(chunk, chunk.length, start) % 2 === 1;
        return chunk.length - 1;
      }
      if (backslashesBefore(chunk, quote, start) % 2 === 0) {
        this.inString = false;
        return quote;
      }
      search = quote + 1;
    }
  }

  private addToElement(piece: Uint8Array): void {
    if (piece.length === 0) return;
    this.elementBytes += piece.length;
    // Past the limit the conversation can never be sent; keep counting, stop holding it.
    if (this.elementBytes + 2 > this.limit) this.element = [];
    else this.element.push(piece);
  }

  private dropElement(): void {
    this.inElement = false;
    this.element = [];
    this.elementBytes = 0;
  }

  private finishElement(last: Uint8Array): void {
    this.addToElement(last);
    if (this.elementBytes + 2 > this.limit) {
      this.oversized++;
      this.dropElement();
      return;
    }
    if (this.bodyCount > 0 && this.bodyBytes + 1 + this.elementBytes + 1 > this.limit) this.flush();
    if (this.bodyCount === 0) {
      this.body.push(OPEN);
      this.bodyBytes = 1;
    } else {
      this.body.push(SEPARATOR);
      this.bodyBytes += 1;
    }
    this.body.push(...this.element);
    this.bodyBytes += this.elementBytes;
    this.bodyCount++;
    this.dropElement();
  }

  private flush(): void {
    if (this.bodyCount === 0) return;
    this.body.push(CLOSE);
    this.ready.push({ pieces: this.body, bytes: this.bodyBytes + 1, conversations: this.bodyCount });
    this.body = [];
    this.bodyBytes = 0;
    this.bodyCount = 0;
  }
}
