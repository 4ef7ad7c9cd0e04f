// The explorer views (ref, rep, mine, col) as entries of a board page's view registry, with the
// collection search behind `col`: its picker, its menu entries and the choice kept on this device.
import { useState } from 'react';
import { useT } from '../../core/i18n';
import type { MenuItem } from '../../kit/Menu';
import { EXPLORER_VIEWS, SidePlace, type SidePlaceProps } from '../page/SidePlaces';
import { CollectionPicker } from './CollectionPicker';
import type { ViewEntry } from './PanelLayout';
import type { ViewId } from './rules';
import { useSearchCollection } from './searchCollection';
import type { PanelLayoutState } from './usePanelLayout';

type PanelProps = Omit<SidePlaceProps, 'view' | 'searchCollection' | 'onPickCollection'>;

export function useExplorerViews(layout: PanelLayoutState) {
  const t = useT();
  const { chosen, choose } = useSearchCollection();
  const [picking, setPicking] = useState(false);
  const pick = () => setPicking(true);
  // A chosen collection is shown at once: in its panel when `col` is placed, else in the centre.
  const showCol = () => {
    if (!layout.placeOf('col')) layout.show('col');
  };

  const searchItems: MenuItem[] = chosen
    ? [
        {
          label: t('layout.search.in', { name: chosen.name }),
          onClick: showCol,
          testId: 'search-collection-shown',
        },
        { label: t('layout.search.other'), onClick: pick, testId: 'search-collection-other' },
      ]
    : [{ label: t('layout.search.open'), onClick: pick, testId: 'search-collection' }];

  return {
    /** The four views over the board's position. */
    entries: (props: PanelProps): ViewEntry[] =>
      EXPLORER_VIEWS.map((view) => ({
        id: view,
        title: t(`layout.view.${view}`),
        render: () => <SidePlace {...props} view={view} searchCollection={chosen} onPickCollection={pick} />,
        menuItems: view === 'col' ? searchItems : undefined,
      })),
    /** "Search in a collection…", or the chosen one and another, for a page's menus. */
    searchItems,
    /** `col` dropped with no collection chosen asks for one. */
    dropped: (view: ViewId) => {
      if (view === 'col' && !chosen) pick();
    },
    picker: picking ? (
      <CollectionPicker
        current={chosen}
        onClose={() => setPicking(false)}
        onPick={(collection) => {
          choose(collection);
          setPicking(false);
          showCol();
        }}
      />
    ) : null,
  };
}
