// The engines after an attempt: the switches and the analysis panel on the position shown. Mounted
// only once the attempt is over, so during play every engine is off.
import { useSlotManager } from '../../engines/panel/useSlotManager';
import { EnginePlace } from '../../games/page/EnginePlace';

export function DrillEngines({ fen }: { fen: string }) {
  const manager = useSlotManager(fen);
  return (
    <div className="vk-drill-engines" data-testid="drill-engines">
      <EnginePlace manager={manager} canPaste={false} pasteLine={() => undefined} />
    </div>
  );
}
