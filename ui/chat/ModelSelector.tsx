import { useEffect, useId, useRef, useState } from 'react';
import type { ModelInfo } from '../../client/endpoints/models';
import { Check, ChevronDown } from '../common/icons';
import './composer.css';

interface ModelSelectorProps {
  models: readonly ModelInfo[];
  selectedModelId: string;
  onSelect: (modelId: string) => void;
  disabled: boolean;
}

export function ModelSelector({ models, selectedModelId, onSelect, disabled }: ModelSelectorProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const listId = useId();
  const selected = models.find((model) => model.id === selectedModelId);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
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

  return (
    <div className="model-selector" ref={root}>
      <button
        type="button"
        className="icon-button icon-button-labelled"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        disabled={disabled}
        onClick={() => {
          if (!disabled) setOpen((value) => !value);
        }}
      >
        <span>{selected ? selected.displayName : selectedModelId}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open ? (
        <ul className="model-list" role="listbox" id={listId} aria-label="Model">
          {models.map((model) => {
            const isSelected = model.id === selectedModelId;
            return (
              <li key={model.id} role="presentation">
                <button
                  type="button"
                  role="option"
                  aria-selected={isSelected}
                  aria-disabled={!model.available}
                  disabled={!model.available}
                  className={`model-option${isSelected ? ' selected' : ''}`}
                  onClick={() => {
                    if (!model.available) return;
                    onSelect(model.id);
                    setOpen(false);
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
