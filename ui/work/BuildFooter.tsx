import type { MouseEvent } from 'react';
import { workErrorFailure } from '../../client/work/card';
import { formatPullRequestLabel } from '../../client/work/formats';
import type { WorkStatus } from '../../client/work/types';
import { openExternal } from '../../client/transport';
import { RecoverableErrorBlock } from '../chat/RecoverableErrorBlock';
import { ExternalLink } from '../common/icons';

// Addresses come from the service; only web addresses become links.
function isWebAddress(address: string): boolean {
  try {
    const { protocol } = new URL(address);
    return protocol === 'https:' || protocol === 'http:';
  } catch {
    return false;
  }
}

function PullRequestLink({ address }: { address: string }) {
  const label = formatPullRequestLabel(address);
  if (!isWebAddress(address)) return <span className="build-pr build-pr-plain">{label}</span>;
  const open = (event: MouseEvent) => {
    event.preventDefault();
    void openExternal(address).catch(() => undefined);
  };
  return (
    <a className="build-pr" href={address} onClick={open} rel="noreferrer">
      <ExternalLink size={12} aria-hidden="true" />
      {label}
    </a>
  );
}

export function BuildFooter({ status }: { status: WorkStatus }) {
  const { prUrls = [], steerer, error } = status;
  return (
    <div className="build-footer">
      {prUrls.length > 0 ? (
        <div className="build-prs">
          {prUrls.map((address, index) => (
            <PullRequestLink key={`${index}:${address}`} address={address} />
          ))}
        </div>
      ) : null}
      {steerer ? (
        <p className={`build-steerer${steerer.approve ? '' : ' build-steerer-flagged'}`}>
          {steerer.approve
            ? `Steerer: approved — ${steerer.summary}`
            : `Steerer: flagged — ${steerer.summary}`}
        </p>
      ) : null}
      {status.status === 'error' && error ? (
        <RecoverableErrorBlock compact error={workErrorFailure(error)} reason={error} />
      ) : null}
    </div>
  );
}
