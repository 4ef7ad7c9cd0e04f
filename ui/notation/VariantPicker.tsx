// Choosing which continuation to follow when the next move has several.
import type { NodeRecord } from '../core/chess';
import { useT } from '../core/i18n';
import { Figurine } from './Figurine';
import { moveNumberText } from './format';
import { glyph, readSymbols } from './symbols';

export interface VariantPickerProps {
  candidates: NodeRecord[];
  highlighted: number;
  notation: 'san' | 'figurine';
  figurineSet: string;
  narrow?: boolean;
  onHighlight: (index: number) => void;
  onPick: (node: NodeRecord) => void;
}

export function VariantPicker(props: VariantPickerProps) {
  const t = useT();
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
        {props.candidates.map((node, i) => {
          const s = readSymbols(node);
          return (
            <li
              key={node.id}
              role="option"
              aria-selected={i === props.highlighted}
              className={i === props.highlighted ? 'vk-active' : ''}
              onMouseEnter={() => props.onHighlight(i)}
              onClick={() => props.onPick(node)}
            >
              <span className="vk-muted">{i + 1}.</span>
              <span>
                {moveNumberText(node.moveNumber, node.isWhiteMove, '…')}{' '}
                <Figurine san={node.moveSan} notation={props.notation} set={props.figurineSet} />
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
