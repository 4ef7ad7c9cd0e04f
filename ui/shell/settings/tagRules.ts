// What a move tag's name may be, checked before asking the server (which holds the same rule).
export const DEFAULT_TAG_COLOR = '#3b82f6';
export const TAG_NAME_MAX = 60;

/** The catalogue path of what is wrong with a name, or null: 1 to 60 characters once trimmed. */
export function tagNameProblem(name: string): string | null {
  const length = [...name.trim()].length;
  return length === 0 || length > TAG_NAME_MAX ? 'tags.nameRequired' : null;
}
