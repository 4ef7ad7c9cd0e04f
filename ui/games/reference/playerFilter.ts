// The explorer's player filter, remembered per scope for this browser session.
import { readKey, removeKey } from '../../core/storage';
import { PLAYER_SEARCH_MAX } from './explorerRules';

export type ScopeChoice = 'reference' | 'mine' | 'collection' | 'player';

export interface PlayerFilter {
  text: string;
  white: boolean;
  black: boolean;
}
export const filterKey = (choice: ScopeChoice) => `vkReferencePlayer:${choice}`;
const SCOPE_CHOICES: readonly ScopeChoice[] = ['reference', 'mine', 'collection', 'player'];

/** Opening the collections list starts the explorer's player filters afresh. */
export function clearPlayerFilters(): void {
  for (const choice of SCOPE_CHOICES) removeKey(filterKey(choice), 'session');
}
export function readFilter(choice: ScopeChoice): PlayerFilter {
  try {
    const f = JSON.parse(readKey(filterKey(choice), 'session') ?? '') as Partial<PlayerFilter>;
    return {
      text: String(f.text ?? '').slice(0, PLAYER_SEARCH_MAX),
      white: f.white !== false,
      black: f.black !== false,
    };
  } catch {
    return { text: '', white: true, black: true };
  }
}
