import { describe, expect, it } from 'vitest';
import { reviewEntries } from './selfReviewItems';

describe('a self-review as the coach reads it', () => {
  it('lists the answers in the checklist order, unknown items last', () => {
    const entries = reviewEntries({
      'questions.coach': { text: 'How do I defend?' },
      'old.item': { text: 'kept' },
      'general.feeling': { choice: 'upsAndDowns', done: true },
      'method.noEngine': { done: true },
    });
    expect(entries.map((e) => e.key)).toEqual([
      'method.noEngine',
      'general.feeling',
      'questions.coach',
      'old.item',
    ]);
    expect(entries[1]?.item).toMatchObject({ id: 'feeling', kind: 'choice' });
    expect(entries[3]?.item).toBeUndefined();
  });
});
