// The slot manager of one board screen: the engines on offer and those switched on, their line
// counts, threat mode, the position the engines analyse and the best-move arrows. Nothing is stored;
// it lives as long as the screen.
import { useCallback, useMemo, useState } from 'react';
import { nullMovePosition } from '../../core/chess';
import { usePrefs } from '../../core/PrefsProvider';
import type { EngineEntry } from '../host/catalogue';
import type { SlotState } from '../host/slot';
import { bestMoveArrows, type Arrow } from './display';
import {
  changedLineCount,
  defaultLineCount,
  keptIds,
  MAX_ACTIVE_ENGINES,
  maxLineCount,
  normalisedFen,
  toggledIds,
} from './slotRules';
import { useEngineCatalogue, useEngineSlots } from './useEngineSlots';

export interface EngineSlot extends SlotState {
  engine: EngineEntry;
  isRemote: boolean;
  enabled: true;
}

export interface SlotManager {
  available: EngineEntry[];
  slots: EngineSlot[];
  activeIds: string[];
  full: boolean;
  threatAvailable: boolean;
  threatOn: boolean;
  analysisFen: string;
  anyOn: boolean;
  arrows: Arrow[];
  toggle(id: string): void;
  lineCount(id: string): number;
  maxLines(id: string): number;
  changeLineCount(id: string, delta: number): void;
  toggleThreat(): void;
}

export function useSlotManager(fen: string): SlotManager {
  const { prefs } = usePrefs();
  const catalogue = useEngineCatalogue();
  const available = useMemo(
    () => catalogue.filter((e) => !prefs.hiddenEngines.includes(e.id)),
    [catalogue, prefs.hiddenEngines],
  );
  const [chosenIds, setChosenIds] = useState<string[]>([]);
  // Engines no longer on offer are dropped for good, not merely hidden.
  const activeIds = keptIds(chosenIds, available);
  if (activeIds !== chosenIds) setChosenIds(activeIds);
  const [lineCounts, setLineCounts] = useState<Record<string, number>>({});
  const [threat, setThreat] = useState(false);

  const position = normalisedFen(fen);
  const threatFen = useMemo(() => nullMovePosition(position), [position]);
  const threatOn = threat && threatFen !== null;
  const analysisFen = threatOn ? threatFen : position;

  const active = useMemo(
    () => activeIds.map((id) => available.find((e) => e.id === id)).filter((e): e is EngineEntry => !!e),
    [activeIds, available],
  );
  const running = useEngineSlots(active, lineCounts, analysisFen);
  const slots: EngineSlot[] = running.map(({ engine, state }) => ({
    ...state,
    engine,
    isRemote: engine.kind !== 'wasm',
    enabled: true,
  }));

  const firstMoves = slots.map((s) => `${s.engine.id}=${s.lines[0]?.uci[0] ?? ''}`).join(',');
  const arrows = useMemo(
    () =>
      bestMoveArrows(
        slots.map((s) => ({ id: s.engine.id, color: s.engine.color, firstMove: s.lines[0]?.uci[0] })),
        analysisFen,
        threatOn,
      ),
    // Rebuilt only when the analysed position, threat mode or a first best move changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [analysisFen, threatOn, firstMoves],
  );

  const entry = useCallback((id: string) => available.find((e) => e.id === id), [available]);
  const lineCount = useCallback(
    (id: string) => {
      const e = entry(id);
      return lineCounts[id] ?? (e ? defaultLineCount(e) : 3);
    },
    [entry, lineCounts],
  );
  const announced = (id: string) => running.find((r) => r.engine.id === id)?.state.options ?? [];
  const maxLines = (id: string) => {
    const e = entry(id);
    return e ? maxLineCount(e, announced(id)) : 20;
  };

  return {
    available,
    slots,
    activeIds,
    full: activeIds.length >= MAX_ACTIVE_ENGINES,
    threatAvailable: threatFen !== null,
    threatOn,
    analysisFen,
    anyOn: activeIds.length > 0,
    arrows,
    toggle: (id) => setChosenIds((ids) => toggledIds(ids, id)),
    lineCount,
    maxLines,
    changeLineCount: (id, delta) =>
      setLineCounts((all) => ({ ...all, [id]: changedLineCount(lineCount(id), delta, maxLines(id)) })),
    toggleThreat: () => {
      // Where the side to move cannot pass, the shortcut does nothing.
      if (threatFen === null) return;
      if (!threat && activeIds.length === 0 && available[0]) setChosenIds([available[0].id]);
      setThreat(!threat);
    },
  };
}
