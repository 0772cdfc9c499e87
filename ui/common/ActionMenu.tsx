import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import type { SyntheticEvent } from 'react';
import { EllipsisVertical } from './icons';
import { overlayLayer } from './overlayLayer';
import './overlays.css';

export interface ActionMenuItem {
  label: string;
  shortcut?: string;
  danger?: boolean;
  disabled?: boolean;
  onSelect: () => void;
}

interface ActionMenuProps {
  ariaLabel: string;
  items: ActionMenuItem[];
  className?: string;
  onOpenChange?: (open: boolean) => void;
}

// The menu often sits inside a clickable row: its clicks must not also activate the row.
const stop = (event: SyntheticEvent) => event.stopPropagation();

export function ActionMenu({ ariaLabel, items, className, onOpenChange }: ActionMenuProps) {
  return (
    // Not modal: a modal menu hides the rest of the page from assistive technology while its controls
    // stay focusable, and the page loses its heading and landmarks meanwhile.
    <DropdownMenu.Root modal={false} onOpenChange={onOpenChange}>
      <DropdownMenu.Trigger
        className={`icon-button action-menu-trigger${className ? ` ${className}` : ''}`}
        aria-label={ariaLabel}
        onClick={stop}
        onKeyDown={stop}
      >
        <EllipsisVertical size={16} aria-hidden="true" />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal container={overlayLayer()}>
        <DropdownMenu.Content
          className="menu"
          side="bottom"
          align="end"
          sideOffset={4}
          onClick={stop}
          onCloseAutoFocus={(event) => event.preventDefault()}
        >
          {items.map((item) => (
            <DropdownMenu.Item
              key={item.label}
              className={item.danger ? 'menu-item menu-item-danger' : 'menu-item'}
              disabled={item.disabled}
              textValue={item.label}
              onSelect={() => item.onSelect()}
            >
              <span>{item.label}</span>
              {item.shortcut ? (
                <span className="menu-shortcut" aria-hidden="true">
                  {item.shortcut}
                </span>
              ) : null}
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
