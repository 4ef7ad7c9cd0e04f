// Files the system opened with Vesklar: the host queues their paths, this drains the queue and
// imports each through the local server. Paths stay in the host's queue (or, once taken, in ours)
// while nobody is signed in or the local server is not there, and are imported once that is resolved.
import { ApiError } from '../../core/apiError';

export interface OpenFileAnswer {
  collectionId: string;
  collectionName?: string;
  importLogId?: string;
  status?: string;
}

export interface OpenedFilesDeps {
  take(): Promise<string[]>;
  open(path: string): Promise<OpenFileAnswer>;
  // Signed in with a working local server.
  canImport(): boolean;
  opened(answer: OpenFileAnswer): void;
  failed(path: string, message: string): void;
}

// Failures that are about the session or the connection, not the file: the path is kept for later.
const mustWait = (e: unknown) => e instanceof ApiError && (e.status === 0 || e.status === 401);

export class OpenedFilesDrain {
  private running = false;
  private waiting: string[] = [];

  constructor(private readonly deps: OpenedFilesDeps) {}

  // One drain at a time; a call while one runs is covered because the running one asks the host
  // again until its queue comes back empty.
  async drain(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      while (this.deps.canImport()) {
        const batch = this.waiting.length ? this.waiting : await this.deps.take();
        this.waiting = [];
        if (!batch.length) break;
        for (let i = 0; i < batch.length; i++) {
          const path = batch[i]!;
          if (!this.deps.canImport()) {
            this.waiting = batch.slice(i);
            return;
          }
          try {
            this.deps.opened(await this.deps.open(path));
          } catch (e) {
            if (mustWait(e)) {
              this.waiting = batch.slice(i);
              return;
            }
            this.deps.failed(path, e instanceof Error ? e.message : String(e));
          }
        }
      }
    } finally {
      this.running = false;
    }
  }

  get kept(): readonly string[] {
    return this.waiting;
  }
}
