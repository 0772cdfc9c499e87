// An export as the uploads to send: each chosen piece of conversations JSON streamed through the
// splitter, so every upload is a list of whole conversations under the upload limit and the reader
// never holds more than one upload's bytes. Runs in a worker (export-worker.ts) or, failing that, here.
import { exportParts, streamPart, TOO_LARGE_TEXT, type ExportFile } from './export-reader';
import { ConversationSplitter, SplitTooLargeError, type SplitBody } from './json-split';

/** The most one upload holds: well under the service's limit, so progress moves as uploads land. */
const UPLOAD_BODY_BYTES = 16 * 1024 * 1024;
/** A text that is not a list can only be sent whole, so it may take nearly all the service allows. */
const WHOLE_BODY_BYTES = 96 * 1024 * 1024;

export interface ExportReadOptions {
  /** The most JSON one upload may hold. */
  bodyBytes?: number;
  /** The most JSON the export may hold, all its pieces together. */
  limit?: number;
  /** Called with the JSON bytes read so far. */
  onRead?: (read: number) => void;
}

/** One upload: its bytes as a Blob (handed to the request as it is, never copied into the page). */
export interface ExportBody {
  blob: Blob;
  bytes: number;
  conversations: number;
  /** The JSON bytes read when this upload was complete. */
  read: number;
}

/** What reading an export yields: first its plan, then each upload, then what was left out. */
export type ExportEvent =
  | { kind: 'plan'; total: number; pieces: number }
  | { kind: 'body'; body: ExportBody }
  | { kind: 'end'; oversized: number; truncated: number };

function bodyOf(split: SplitBody, read: number): ExportBody {
  return {
    blob: new Blob(split.pieces as BlobPart[], { type: 'application/json' }),
    bytes: split.bytes,
    conversations: split.conversations,
    read,
  };
}

/** Reads the export piece by piece and yields its uploads in order; fails with the text to show. */
export async function* exportEvents(
  file: ExportFile,
  options: ExportReadOptions = {},
): AsyncGenerator<ExportEvent> {
  const bodyBytes = options.bodyBytes ?? UPLOAD_BODY_BYTES;
  const parts = await exportParts(file, options.limit);
  yield { kind: 'plan', total: parts.reduce((sum, part) => sum + part.size, 0), pieces: parts.length };
  let read = 0;
  let oversized = 0;
  let truncated = 0;
  for (const part of parts) {
    // Each piece is a list of its own; a conversation never spans two pieces.
    const splitter = new ConversationSplitter(bodyBytes, Math.max(bodyBytes, WHOLE_BODY_BYTES));
    try {
      for await (const chunk of streamPart(file, part)) {
        read += chunk.length;
        options.onRead?.(read);
        for (const split of splitter.push(chunk)) yield { kind: 'body', body: bodyOf(split, read) };
      }
      for (const split of splitter.end()) yield { kind: 'body', body: bodyOf(split, read) };
    } catch (error) {
      if (error instanceof SplitTooLargeError) throw new Error(TOO_LARGE_TEXT);
      throw error;
    }
    oversized += splitter.oversized;
    truncated += splitter.truncated;
  }
  yield { kind: 'end', oversized, truncated };
}
