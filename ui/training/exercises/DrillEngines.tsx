// The engines after an attempt: the switches and the analysis panel on the position shown, and on
// narrow layouts the compact strip. Mounted only once the attempt is over, so during play every engine
// is off.
import { CompactStrip } from '../../engines/panel/CompactStrip';
import { useSlotManager } from '../../engines/panel/useSlotManager';
import { EnginePlace } from '../../games/page/EnginePlace';
import { useNarrow } from '../../games/page/useNarrow';

export function DrillEngines({ fen, flipped }: { fen: string; flipped: boolean }) {
  const manager = useSlotManager(fen);
  const narrow = useNarrow();
  return (
    <div className="vk-drill-engines" data-testid="drill-engines">
      {narrow ? <CompactStrip manager={manager} flipped={flipped} /> : null}
      <EnginePlace manager={manager} canPaste={false} pasteLine={() => undefined} />
    </div>
  );
}
