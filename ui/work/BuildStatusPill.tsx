import { statusPill, type StreamConn } from '../../client/work/card';
import type { WorkStatus } from '../../client/work/types';

export function BuildStatusPill({ status, conn }: { status: WorkStatus | null; conn: StreamConn }) {
  const pill = statusPill(status, conn);
  return (
    <span
      className={`build-pill build-pill-${pill.tone}${pill.pulsing ? ' build-pill-pulsing' : ''}`}
      {...(pill.announced ? { role: 'status' } : {})}
    >
      {pill.text}
    </span>
  );
}
