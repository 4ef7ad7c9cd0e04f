// The game page's keyboard and pasted PGN while its tab is shown: stepping through the tree, the
// variant picker, flipping, comments, symbols, the threat switch and leaving the page. The key
// reading itself (which key means what) is notation/keyboard.ts; this hook acts on it.
import { useEffect, useRef } from 'react';
import { looksLikePgn } from '../../core/chess';
import { modalOpen, readKey, typingTarget } from '../../notation/keyboard';
import type { Picker } from '../../notation/VariantPicker';
import {
  endOfLine,
  nextMove,
  previousMove,
  startOfVariation,
  type Step,
  type TreeIndex,
} from '../../notation/tree';

export type { Picker };

export interface GameKeys {
  tree: TreeIndex;
  currentId: string | null;
  picker: Picker | null;
  canEdit: boolean;
  // A menu of the page is open: Escape closes it instead of leaving.
  menuOpen: boolean;
  step: (s: Step) => void;
  go: (id: string | null) => void;
  setPicker: (change: (p: Picker | null) => Picker | null) => void;
  flip: () => void;
  editComment: () => void;
  toggleThreat: () => void;
  leave: () => void;
  symbolKey: (nodeId: string, key: '!' | '?') => void;
  symbol: (nodeId: string, code: number) => void;
  /** Pasted PGN, on screens that take it. */
  pastePgn?: (pgn: string) => void;
}

export function useGameKeys(active: boolean, keys: GameKeys): void {
  const latest = useRef(keys);
  useEffect(() => {
    latest.current = keys;
  });

  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || typingTarget(e.target) || modalOpen()) return;
      const s = latest.current;
      const action = readKey(e, !!s.picker, s.picker?.candidates.length ?? 0);
      if (!action) return;
      switch (action.kind) {
        case 'previous':
          return s.step(previousMove(s.tree, s.currentId));
        case 'next':
          e.preventDefault();
          return s.step(nextMove(s.tree, s.currentId));
        case 'start':
          e.preventDefault();
          return s.go(null);
        case 'startOfVariation':
          e.preventDefault();
          return s.step(startOfVariation(s.tree, s.currentId));
        case 'endOfLine':
          e.preventDefault();
          return s.step(endOfLine(s.tree, s.currentId));
        case 'flip':
          e.preventDefault();
          return s.flip();
        case 'comment':
          if (!s.canEdit) return;
          e.preventDefault();
          return s.editComment();
        case 'threat':
          return s.toggleThreat();
        case 'leave':
          if (s.menuOpen || document.querySelector('[data-menu-open]')) return;
          return s.leave();
        case 'symbol':
          if (s.canEdit && s.currentId) s.symbolKey(s.currentId, action.key);
          return;
        case 'equal':
          if (s.canEdit && s.currentId) s.symbol(s.currentId, 10);
          return;
        case 'pickerMove':
          e.preventDefault();
          return s.setPicker((p) =>
            p
              ? { ...p, highlighted: (p.highlighted + action.by + p.candidates.length) % p.candidates.length }
              : p,
          );
        case 'pickerPick': {
          e.preventDefault();
          const p = s.picker!;
          const node = p.candidates[action.index ?? p.highlighted];
          if (node) s.go(node.id);
          return;
        }
        case 'pickerClose':
          e.preventDefault();
          return s.setPicker(() => null);
      }
    };
    const onPaste = (e: ClipboardEvent) => {
      const paste = latest.current.pastePgn;
      if (!paste || typingTarget(e.target) || modalOpen() || !latest.current.canEdit) return;
      const text = e.clipboardData?.getData('text/plain') ?? '';
      if (!text.trim() || !looksLikePgn(text)) return;
      e.preventDefault();
      paste(text);
    };
    window.addEventListener('keydown', onKey);
    document.addEventListener('paste', onPaste);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('paste', onPaste);
    };
  }, [active]);
}
