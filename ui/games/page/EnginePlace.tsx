// The engines' place on the game page: the switches and the analysis panel, fed by the page's slot
// manager (which also gives the board its arrows and the X key its threat toggle).
import type { MenuItem } from '../../kit/Menu';
import { EnginePanel } from '../../engines/panel/EnginePanel';
import { EngineSwitches } from '../../engines/panel/EngineSwitches';
import type { SlotManager } from '../../engines/panel/useSlotManager';

export interface EnginePlaceProps {
  manager: SlotManager;
  /** Pasting engine lines is allowed now (the user may edit the game). */
  canPaste: boolean;
  /** Merges a PGN fragment (engine lines turned into PGN) at the current node. */
  pasteLine: (pgn: string) => void;
  /** The page's items at the end of the engine name menu. */
  menuItems?: MenuItem[];
}

export function EnginePlace({ manager, canPaste, pasteLine, menuItems }: EnginePlaceProps) {
  return (
    <div className="vk-engine-place">
      <EngineSwitches manager={manager} />
      <EnginePanel manager={manager} canPaste={canPaste} onPaste={pasteLine} menuItems={menuItems} />
    </div>
  );
}
