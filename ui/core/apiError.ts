// The one error type of the request layer. `status` is 0 when no answer arrived or the request was
// refused before sending.
export class ApiError extends Error {
  readonly status: number;
  readonly code?: string;
  // The refusal's whole answer, for refusals that say more than their text (the move that is illegal).
  readonly answer?: Record<string, unknown>;

  constructor(status: number, message: string, code?: string, answer?: Record<string, unknown>) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.answer = answer;
  }
}

export function isApiError(e: unknown): e is ApiError {
  return e instanceof ApiError;
}
