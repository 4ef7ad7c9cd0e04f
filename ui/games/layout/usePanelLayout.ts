// A board page's panel arrangement kept on this device: the placements, the sizes and the view in the
// centre, read through the rules (unknown entries dropped, sizes outside their range back to default).
import { useCallback, useState } from 'react';
import { readJson, removeKey, writeKey } from '../../core/storage';
import {
  centreAfter,
  migrateSplitPanel,
  placeOf,
  placeView,
  readPlacements,
  readSizes,
  removeView,
  type BoardPage,
  type Place,
  type Placements,
  type SideSlot,
  type Sizes,
  type ViewId,
} from './rules';

export interface LayoutKeys {
  placements: string;
  sizes: string;
}

export const TABLES_LAYOUT: LayoutKeys = { placements: 'vkTablesPanels', sizes: 'vkTablesPanelSizes' };
export const GAME_LAYOUT: LayoutKeys = { placements: 'vkGamePanels', sizes: 'vkGamePanelSizes' };

function readStoredPlacements(page: BoardPage, keys: LayoutKeys, views: readonly ViewId[]): Placements {
  const stored = readJson<unknown>(keys.placements);
  if (page === 'game') {
    const migrated = migrateSplitPanel(
      stored,
      readJson<unknown>('vkGameSplitPanel') ?? readRaw('vkGameSplitPanel'),
      readRaw('vkGameSplitPlace'),
    );
    if (migrated) return readPlacements(migrated, views);
  }
  return readPlacements(stored, views);
}

// The older setting was kept as bare text as well as JSON.
function readRaw(key: string): string | null {
  const v = readJson<unknown>(key);
  if (typeof v === 'string') return v;
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function usePanelLayout(page: BoardPage, keys: LayoutKeys, views: readonly ViewId[]) {
  const [placements, setPlacementsState] = useState<Placements>(() =>
    readStoredPlacements(page, keys, views),
  );
  const [sizes, setSizesState] = useState<Sizes>(() => readSizes(readJson<unknown>(keys.sizes)));
  const [centre, setCentre] = useState<ViewId | null>('moves');

  const setPlacements = useCallback(
    (next: Placements) => {
      setPlacementsState(next);
      if (Object.keys(next).length === 0) removeKey(keys.placements);
      else writeKey(keys.placements, JSON.stringify(next));
    },
    [keys],
  );
  const setSizes = useCallback(
    (next: Sizes) => {
      setSizesState(next);
      writeKey(keys.sizes, JSON.stringify(next));
    },
    [keys],
  );

  return {
    placements,
    sizes,
    centre,
    setPlacements,
    setSizes,
    setSize: (slot: SideSlot, value: number) => setSizes({ ...sizes, [slot]: value }),
    show: (view: ViewId) => setCentre(view),
    place: (view: ViewId, target: Place) => {
      const next = placeView(placements, view, target);
      setPlacements(next);
      if (centre) setCentre(centreAfter(page, centre, view, next, 'drop'));
    },
    remove: (view: ViewId) => {
      const next = removeView(placements, view);
      setPlacements(next);
      if (centre) setCentre(centreAfter(page, centre, view, next, 'remove'));
    },
    placeOf: (view: ViewId) => placeOf(placements, view),
  };
}

export type PanelLayoutState = ReturnType<typeof usePanelLayout>;
