import { useState } from 'react';
import type { TraceEvent } from '../../client/work/types';
import { ChevronDown, ChevronRight } from '../common/icons';
import { actorClass } from './actors';

export function TraceRow({ event }: { event: TraceEvent }) {
  const [open, setOpen] = useState(false);
  const badge = <span className={actorClass(event.actor)}>{event.actor ?? 'system'}</span>;
  if (typeof event.body !== 'string' || event.body === '') {
    return (
      <div className="trace-row" data-scroll-row="">
        <span className="trace-row-line">
          {badge}
          <span className="trace-title">{event.title}</span>
        </span>
      </div>
    );
  }
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <div className="trace-row" data-scroll-row="">
      <button
        type="button"
        className="trace-row-line trace-row-toggle"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        <Chevron className="trace-chevron" size={12} aria-hidden="true" />
        {badge}
        <span className="trace-title">{event.title}</span>
      </button>
      {open ? <pre className="trace-body">{event.body}</pre> : null}
    </div>
  );
}
