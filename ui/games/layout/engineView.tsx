// The engines' view of a board page: its switches (also in its button's menu and the narrow menu),
// and the first engine switched on when the view is placed or the all-in-one view needs it.
import type { MenuItem } from '../../kit/Menu';
import type { SlotManager } from '../../engines/panel/useSlotManager';
import { EnginePlace } from '../page/EnginePlace';
import type { ViewEntry } from './PanelLayout';

export const engineSwitchItems = (engines: SlotManager): MenuItem[] =>
  engines.available.map((e) => ({
    label: e.name,
    checked: engines.activeIds.includes(e.id),
    onClick: () => engines.toggle(e.id),
  }));

export function switchFirstEngineOn(engines: SlotManager): void {
  if (!engines.anyOn && engines.available[0]) engines.toggle(engines.available[0].id);
}

export const engineView = (
  title: string,
  engines: SlotManager,
  canPaste: boolean,
  pasteLine: (pgn: string) => void,
): ViewEntry => ({
  id: 'engine',
  title,
  render: () => <EnginePlace manager={engines} canPaste={canPaste} pasteLine={pasteLine} />,
  menuItems: engineSwitchItems(engines),
});
