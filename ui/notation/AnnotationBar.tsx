// The tools under the move list for the current move: symbols, comment, promote, the repeat switch,
// trims and delete.
import { useEffect, useRef, useState } from 'react';
import type { NodeRecord } from '../core/chess';
import { useT } from '../core/i18n';
import { EVALUATION_GROUPS, OTHER_SYMBOLS, QUALITY_COLOURS, glyph, readSymbols } from './symbols';
import { PopupMenu, type MenuItem } from '../kit/Menu';

export interface AnnotationBarProps {
  node: NodeRecord;
  /** The repeat switch, on screens that store each move (a scratch tree has no use for it). */
  repeatAsVariation?: boolean;
  onRepeatChange?: (on: boolean) => void;
  onSymbol: (code: number) => void;
  onOtherSymbol: (code: number | null) => void;
  onComment: () => void;
  onPromote: () => void;
  onTrimAfter: () => void;
  onTrimBefore: () => void;
  onDelete: () => void;
}

type OpenMenu = { key: string; x: number; y: number } | null;

export function AnnotationBar(props: AnnotationBarProps) {
  const t = useT();
  const bar = useRef<HTMLDivElement>(null);
  const [narrow, setNarrow] = useState(false);
  const [menu, setMenu] = useState<OpenMenu>(null);
  useEffect(() => {
    const el = bar.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setNarrow(el.clientWidth < 620));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const { node } = props;
  const symbols = readSymbols(node);
  const nag3 = node.cbAnnotations?.nag3 ?? null;
  const openAt = (key: string, e: React.MouseEvent) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setMenu({ key, x: r.left, y: r.bottom + 4 });
  };

  const menuItems = (): MenuItem[] => {
    if (!menu) return [];
    if (menu.key === 'quality')
      return [1, 3, 5, 6, 2, 4].map((code) => ({
        label: `${glyph(code)}  ${t(`game.nag.${code}`)}`,
        checked: symbols.quality === code,
        onClick: () => props.onSymbol(code),
      }));
    if (menu.key === 'other')
      return [
        ...OTHER_SYMBOLS.map((code) => ({
          label: `${glyph(code)}  ${t(`game.nag.${code}`)}`,
          checked: nag3 === code,
          onClick: () => props.onOtherSymbol(code),
          testId: `symbol-${code}`,
        })),
        ...(nag3
          ? [{ label: t('game.annotation.symbolNone'), onClick: () => props.onOtherSymbol(null) }]
          : []),
      ];
    const group = EVALUATION_GROUPS.find((g) => g.key === menu.key)!;
    return group.codes.map((code) => ({
      label: `${glyph(code)}  ${t(`game.nag.${code}`)}`,
      checked: symbols.evaluation === code,
      onClick: () => props.onSymbol(code),
      testId: `symbol-${code}`,
    }));
  };

  return (
    <div ref={bar} className="vk-annotation-bar" data-testid="annotation-bar">
      {narrow ? (
        <button type="button" title={t('game.annotation.quality')} onClick={(e) => openAt('quality', e)}>
          {glyph(symbols.quality) || '!?'}
        </button>
      ) : (
        [1, 2, 3, 4, 5, 6].map((code) => (
          <button
            key={code}
            type="button"
            className={`vk-nag vk-nag-${QUALITY_COLOURS[code]}`}
            aria-pressed={symbols.quality === code}
            title={t(`game.nag.${code}`)}
            data-testid={`symbol-${code}`}
            onClick={() => props.onSymbol(code)}
          >
            {glyph(code)}
          </button>
        ))
      )}
      {EVALUATION_GROUPS.map((group) => {
        const current = (group.codes as readonly number[]).includes(symbols.evaluation ?? -1)
          ? symbols.evaluation
          : null;
        return (
          <button
            key={group.key}
            type="button"
            title={t(`game.annotation.${group.key}`)}
            aria-pressed={current !== null}
            data-testid={`group-${group.key}`}
            onClick={(e) => {
              // Opening a group with none of its symbols set applies the group's default at once.
              if (current === null) props.onSymbol(group.fallback);
              openAt(group.key, e);
            }}
          >
            {glyph(current ?? group.fallback)}
          </button>
        );
      })}
      <button
        type="button"
        title={t('game.annotation.symbols')}
        data-testid="group-other"
        onClick={(e) => openAt('other', e)}
      >
        {nag3 ? glyph(nag3) || '△' : '△'}
      </button>
      <span className="vk-bar-gap" />
      <button type="button" onClick={props.onComment} data-testid="bar-comment">
        {t('game.annotation.comment')}
      </button>
      <button
        type="button"
        onClick={props.onPromote}
        disabled={node.orderIndex === 0}
        title={
          node.orderIndex === 0 ? t('game.annotation.promoteAlreadyMain') : t('game.annotation.promoteHint')
        }
        data-testid="bar-promote"
      >
        {t('game.annotation.promote')}
      </button>
      {props.onRepeatChange && (
        <label className="vk-check" title={t('game.annotation.repeatHint')}>
          <input
            type="checkbox"
            checked={!!props.repeatAsVariation}
            onChange={(e) => props.onRepeatChange?.(e.target.checked)}
            data-testid="repeat-switch"
          />
          {t('game.annotation.repeat')}
        </label>
      )}
      <button type="button" onClick={props.onTrimAfter} data-testid="bar-trim-after">
        {t('game.annotation.truncate')}
      </button>
      <button type="button" onClick={props.onTrimBefore} data-testid="bar-trim-before">
        {t('game.annotation.truncateBefore')}
      </button>
      <button type="button" className="vk-danger" onClick={props.onDelete} data-testid="bar-delete">
        {t('game.annotation.delete')}
      </button>
      {menu && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          items={menuItems()}
          onClose={() => setMenu(null)}
          testId="symbol-menu"
        />
      )}
    </div>
  );
}
