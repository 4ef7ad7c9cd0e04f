// The engines under the board on narrow layouts: a thin evaluation bar across the board's width and
// one row per engine with its score and first moves.
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { notationClass } from '../../notation/display';
import { KindIcon, PlayabilityBars } from './EnginePanel';
import { evalShare, lineMoves, numberedParts, playability, scoreText } from './display';
import type { SlotManager } from './useSlotManager';

/** The first move and up to four more, numbered from the analysed position. */
export function stripMoves(parts: string[]): { first: string; rest: string } | null {
  if (parts.length === 0) return null;
  return { first: parts[0]!, rest: parts.slice(1, 5).join(' ') };
}

export function CompactStrip({ manager, flipped }: { manager: SlotManager; flipped: boolean }) {
  const t = useT();
  const { prefs } = usePrefs();
  if (!manager.anyOn) return null;
  const fen = manager.analysisFen;
  const best = manager.slots[0]?.lines[0];
  const share = evalShare(best);
  const text = best ? scoreText(best) : '…';
  return (
    <div className="vk-engine-strip" data-testid="engine-strip">
      <div
        className="vk-strip-bar"
        role="meter"
        aria-label={t('engines.strip.evaluation', { value: text })}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(share)}
        aria-valuetext={text}
      >
        <div
          className="vk-strip-bar-white"
          style={flipped ? { width: `${share}%`, right: 0 } : { width: `${share}%`, left: 0 }}
        />
      </div>
      {manager.slots.map((slot) => {
        const line = slot.lines[0];
        const moves = line ? stripMoves(numberedParts(fen, lineMoves(fen, line), prefs)) : null;
        const play = playability(slot.lines, fen);
        return (
          <div key={slot.engine.id} className="vk-strip-row" data-testid={`engine-strip-${slot.engine.id}`}>
            <KindIcon engine={slot.engine} />
            {manager.threatOn && <span title={t('engines.threat.label')}>⚡</span>}
            <b style={{ color: slot.engine.color }}>{line ? scoreText(line) : '…'}</b>
            <span className={`vk-strip-moves ${notationClass(prefs)}`}>
              {moves ? (
                <>
                  <b>{moves.first}</b> {moves.rest}
                </>
              ) : slot.error ? (
                <span className="vk-engine-error">{slot.error}</span>
              ) : !slot.ready ? (
                t('engines.loading')
              ) : null}
            </span>
            {play && <PlayabilityBars t={t} level={play.level} good={play.good} total={play.total} />}
            {slot.thinking && <span className="vk-spinner" aria-hidden="true" />}
            {slot.depth > 0 && <span>d{slot.depth}</span>}
          </div>
        );
      })}
    </div>
  );
}
