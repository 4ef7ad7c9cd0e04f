// Choosing which continuation to follow when the next move has several.
import type { NodeRecord } from '../core/chess';
import { useT } from '../core/i18n';
import type { NotationPrefs } from './display';
import { Figurine } from './Figurine';
import { moveNumberText } from './format';
import { glyph, readSymbols } from './symbols';

/** The continuations offered and the one the arrow keys stand on. */
export interface Picker {
  candidates: NodeRecord[];
  highlighted: number;
}

export interface VariantPickerProps {
  picker: Picker;
  /** The owner's picker state, changed here as the mouse moves over a continuation. */
  setPicker: (change: (p: Picker | null) => Picker | null) => void;
  prefs: NotationPrefs;
  narrow?: boolean;
  onPick: (node: NodeRecord) => void;
}

export function VariantPicker(props: VariantPickerProps) {
  const t = useT();
  const { candidates, highlighted } = props.picker;
  const highlight = (i: number) => props.setPicker((p) => (p ? { ...p, highlighted: i } : p));
  const coarse = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
  return (
    <div
      className={`vk-picker${props.narrow ? ' vk-picker-sheet' : ''}`}
      data-testid="variant-picker"
      role="listbox"
      aria-label={t('game.pickVariant')}
    >
      <h2>{t('game.pickVariant')}</h2>
      <ul>
        {candidates.map((node, i) => {
          const s = readSymbols(node);
          return (
            <li
              key={node.id}
              role="option"
              aria-selected={i === highlighted}
              className={i === highlighted ? 'vk-active' : ''}
              onMouseEnter={() => highlight(i)}
              onClick={() => props.onPick(node)}
            >
              <span className="vk-muted">{i + 1}.</span>
              <span>
                {moveNumberText(node.moveNumber, node.isWhiteMove, '…')}{' '}
                <Figurine san={node.moveSan} notation={props.prefs.notation} set={props.prefs.figurineSet} />
                {glyph(s.quality)}
                {glyph(s.evaluation)}
              </span>
              {i === 0 && <span className="vk-picker-main">{t('game.mainLine')}</span>}
            </li>
          );
        })}
      </ul>
      {!coarse && <p className="vk-hint">{t('game.pickHintArrows')}</p>}
    </div>
  );
}
