import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import type { ModelInfo } from '../../client/endpoints/models';
import { Check, ChevronDown } from '../common/icons';
import './composer.css';

interface ModelSelectorProps {
  models: readonly ModelInfo[];
  selectedModelId: string;
  onSelect: (modelId: string) => void;
  disabled: boolean;
}

/** The option that gets the focus after `from` moving by `step`, skipping models that cannot be chosen. */
export function nextChoosable(models: readonly ModelInfo[], from: number, step: 1 | -1): number {
  for (let moved = 1; moved <= models.length; moved += 1) {
    const index = (from + step * moved + models.length * moved) % models.length;
    if (models[index]?.available) return index;
  }
  return from;
}

export function ModelSelector({ models, selectedModelId, onSelect, disabled }: ModelSelectorProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const options = useRef<(HTMLButtonElement | null)[]>([]);
  const listId = useId();
  const selected = models.find((model) => model.id === selectedModelId);

  const close = (returnFocus: boolean) => {
    setOpen(false);
    if (returnFocus) trigger.current?.focus();
  };

  const focusOption = (index: number) => options.current[index]?.focus();

  // Opening moves the focus into the list: to the chosen model, else to the first one that can be chosen.
  useEffect(() => {
    if (!open) return;
    const chosen = models.findIndex((model) => model.id === selectedModelId && model.available);
    focusOption(chosen >= 0 ? chosen : nextChoosable(models, -1, 1));
    // Only when the list opens; a new answer of the models list does not move the focus again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      // Back to the trigger only when the focus was in the selector; Escape elsewhere just closes.
      const inside = root.current?.contains(document.activeElement) ?? false;
      close(inside);
    };
    document.addEventListener('pointerdown', onPointerDown);
    window.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown);
      window.removeEventListener('keydown', onKeyDown);
    };
  }, [open]);

  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  const onListKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    const current = options.current.findIndex((option) => option === document.activeElement);
    const moves: Record<string, () => number> = {
      ArrowDown: () => nextChoosable(models, current, 1),
      ArrowUp: () => nextChoosable(models, current < 0 ? models.length : current, -1),
      Home: () => nextChoosable(models, -1, 1),
      End: () => nextChoosable(models, models.length, -1),
    };
    const move = moves[event.key];
    if (move) {
      event.preventDefault();
      focusOption(move());
    } else if (event.key === 'Tab') {
      setOpen(false);
    }
  };

  return (
    <div className="model-selector" ref={root}>
      <button
        ref={trigger}
        type="button"
        className="icon-button icon-button-labelled"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        disabled={disabled}
        onClick={() => {
          if (!disabled) setOpen((value) => !value);
        }}
        onKeyDown={(event) => {
          if (!disabled && !open && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
            event.preventDefault();
            setOpen(true);
          }
        }}
      >
        <span>{selected ? selected.displayName : selectedModelId}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open ? (
        <ul className="model-list" role="listbox" id={listId} aria-label="Model" onKeyDown={onListKeyDown}>
          {models.map((model, index) => {
            const isSelected = model.id === selectedModelId;
            return (
              <li key={model.id} role="presentation">
                <button
                  ref={(element) => {
                    options.current[index] = element;
                  }}
                  type="button"
                  role="option"
                  tabIndex={-1}
                  aria-selected={isSelected}
                  aria-disabled={!model.available}
                  disabled={!model.available}
                  className={`model-option${isSelected ? ' selected' : ''}`}
                  onClick={() => {
                    if (!model.available) return;
                    onSelect(model.id);
                    close(true);
                  }}
                >
                  <span className="model-option-text">
                    <span className="model-name">{model.displayName}</span>
                    <span className="model-provider">{model.provider}</span>
                  </span>
                  {isSelected ? <Check size={14} aria-hidden="true" /> : null}
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}
