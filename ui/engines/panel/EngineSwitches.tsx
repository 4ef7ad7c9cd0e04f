// One button per engine on offer: pressed in the engine's colour when on, disabled when the
// maximum is on and this one is off; its text black or white, whichever reads on that colour.
import { useT } from '../../core/i18n';
import { textOn } from '../../notation/format';
import { engineLabel, KindIcon } from './EnginePanel';
import type { SlotManager } from './useSlotManager';

export function EngineSwitches({ manager, vertical }: { manager: SlotManager; vertical?: boolean }) {
  const t = useT();
  return (
    <div
      className={`vk-engine-switches${vertical ? ' vk-engine-switches-column' : ''}`}
      role="toolbar"
      aria-label={t('engines.switches')}
      aria-orientation={vertical ? 'vertical' : 'horizontal'}
    >
      {manager.available.map((engine) => {
        const on = manager.activeIds.includes(engine.id);
        const disabled = !on && manager.full;
        return (
          <button
            key={engine.id}
            type="button"
            aria-pressed={on}
            disabled={disabled}
            data-testid={`engine-switch-${engine.id}`}
            style={
              on
                ? { background: engine.color, borderColor: engine.color, color: textOn(engine.color) }
                : undefined
            }
            title={engineLabel(t, engine) + (disabled ? ` — ${t('engines.maxReached')}` : '')}
            onClick={() => manager.toggle(engine.id)}
          >
            <KindIcon engine={engine} colour={on ? 'inherit' : undefined} />
            {engineLabel(t, engine)}
          </button>
        );
      })}
    </div>
  );
}
