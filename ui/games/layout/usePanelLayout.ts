// A board page's panel arrangement kept on this device: the placements, the sizes and the view in the
// centre, read through the rules (unknown entries dropped, sizes outside their range back to default).
import { useCallback, useState } from 'react';
import { readJson, readKey, removeKey, writeKey } from '../../core/storage';
import {
  type AllInOneRecord,
  type Arrangement,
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
  allInOne: string;
}

export const TABLES_LAYOUT: LayoutKeys = {
  placements: 'vkTablesPanels',
  sizes: 'vkTablesPanelSizes',
  allInOne: 'vkTablesAllInOne',
};
export const GAME_LAYOUT: LayoutKeys = {
  placements: 'vkGamePanels',
  sizes: 'vkGamePanelSizes',
  allInOne: 'vkGameAllInOne',
};

/** A stored all-in-one record, its arrangements read by the same rules as the page's own. */
function readAllInOne(raw: unknown, views: readonly ViewId[]): AllInOneRecord | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const r = raw as { prev?: { placements?: unknown; sizes?: unknown }; applied?: unknown };
  if (typeof r.prev !== 'object' || r.prev === null) return null;
  return {
    prev: { placements: readPlacements(r.prev.placements, views), sizes: readSizes(r.prev.sizes) },
    applied: readPlacements(r.applied, views),
  };
}

const SPLIT_PANEL_KEY = 'vkGameSplitPanel';
const SPLIT_PLACE_KEY = 'vkGameSplitPlace';

/**
 * The page's stored placements. The game page's older single side panel becomes its placements the
 * first time: written under the new key and the older keys dropped, so that closing that panel later
 * does not bring it back on the next visit.
 */
export function readStoredPlacements(
  page: BoardPage,
  keys: LayoutKeys,
  views: readonly ViewId[],
): Placements {
  const stored = readJson<unknown>(keys.placements);
  if (page === 'game') {
    const migrated = migrateSplitPanel(stored, readRaw(SPLIT_PANEL_KEY), readRaw(SPLIT_PLACE_KEY));
    if (migrated) {
      const placements = readPlacements(migrated, views);
      writeKey(keys.placements, JSON.stringify(placements));
      removeKey(SPLIT_PANEL_KEY);
      removeKey(SPLIT_PLACE_KEY);
      return placements;
    }
  }
  return readPlacements(stored, views);
}

// The older setting was kept as bare text as well as JSON.
function readRaw(key: string): string | null {
  const v = readJson<unknown>(key);
  if (typeof v === 'string') return v;
  return readKey(key);
}

export function usePanelLayout(page: BoardPage, keys: LayoutKeys, views: readonly ViewId[]) {
  const [placements, setPlacementsState] = useState<Placements>(() =>
    readStoredPlacements(page, keys, views),
  );
  const [sizes, setSizesState] = useState<Sizes>(() => readSizes(readJson<unknown>(keys.sizes)));
  const [centre, setCentre] = useState<ViewId | null>('moves');
  const [allInOne, setAllInOneState] = useState<AllInOneRecord | null>(() =>
    readAllInOne(readJson<unknown>(keys.allInOne), views),
  );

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

  const setAllInOne = useCallback(
    (record: AllInOneRecord | null) => {
      setAllInOneState(record);
      if (record) writeKey(keys.allInOne, JSON.stringify(record));
      else removeKey(keys.allInOne);
    },
    [keys],
  );

  return {
    page,
    placements,
    sizes,
    centre,
    allInOne,
    /** Applies or restores the all-in-one arrangement (the record says which). */
    arrange: (arrangement: Arrangement, record: AllInOneRecord | null) => {
      setPlacements(arrangement.placements);
      setSizes(arrangement.sizes);
      setAllInOne(record);
      if (record) setCentre('moves');
    },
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
