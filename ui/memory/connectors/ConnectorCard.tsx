import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  connectConnector,
  fetchConnections,
  isDeclined,
  startConnectorOAuth,
} from '../../../client/endpoints/connectors';
import { Check, ExternalLink, LoaderCircle } from '../../common/icons';
import { CARD_POLL_LIMIT, POLL_INTERVAL_MS, declinedText, isConnected, messageOf } from './connectorState';
import '../memory.css';
import './connectors.css';

export interface ConnectorCardProps {
  id: string;
  name: string;
  icon: ReactNode;
  description: string;
  authType: 'api_key' | 'oauth2';
  keyHelp?: string;
}

type CardPhase = 'idle' | 'busy' | 'waiting' | 'connected';

/**
 * One work tool offered during onboarding. It always starts idle, even for a tool connected before:
 * the user is offered the connection, not told about earlier ones.
 */
export function ConnectorCard({ id, name, icon, description, authType, keyHelp }: ConnectorCardProps) {
  const [phase, setPhase] = useState<CardPhase>('idle');
  const [key, setKey] = useState('');
  const [error, setError] = useState<string | null>(null);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const live = useRef(true);

  const stopPolling = () => {
    if (poll.current !== null) clearInterval(poll.current);
    poll.current = null;
  };

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (poll.current !== null) clearInterval(poll.current);
      poll.current = null;
    };
  }, []);

  const submitKey = async () => {
    const trimmed = key.trim();
    if (trimmed === '' || phase !== 'idle') return;
    setError(null);
    setPhase('busy');
    try {
      await connectConnector(id, trimmed);
      if (!live.current) return;
      setKey('');
      setPhase('connected');
    } catch (failure) {
      if (!live.current) return;
      setError(messageOf(failure, 'Could not connect. Check the key and try again.'));
      setPhase('idle');
    }
  };

  const startAuthorization = async () => {
    if (phase !== 'idle') return;
    setError(null);
    setPhase('busy');
    try {
      await startConnectorOAuth(id);
    } catch (failure) {
      if (!live.current) return;
      setError(messageOf(failure, `Could not start the ${name} connection.`));
      setPhase('idle');
      return;
    }
    if (!live.current) return;
    setPhase('waiting');
    stopPolling();
    let count = 0;
    const timer = setInterval(() => {
      count += 1;
      const counted = count;
      // The last poll is sent; the card returns to idle only if its answer says not connected.
      if (counted >= CARD_POLL_LIMIT) clearInterval(timer);
      void fetchConnections()
        .then((connections) =>
          isConnected(connections, id) ? 'connected' : isDeclined(connections, id) ? 'declined' : 'waiting',
        )
        .catch(() => 'waiting' as const)
        .then((outcome) => {
          if (!live.current || poll.current !== timer) return;
          if (outcome === 'connected') {
            stopPolling();
            setPhase('connected');
          } else if (outcome === 'declined') {
            stopPolling();
            setError(declinedText(name));
            setPhase('idle');
          } else if (counted >= CARD_POLL_LIMIT) {
            poll.current = null;
            setPhase('idle');
          }
        });
    }, POLL_INTERVAL_MS);
    poll.current = timer;
  };

  const connected = phase === 'connected';
  return (
    <article className={connected ? 'connector-card connector-card-connected' : 'connector-card'}>
      <div className="connector-card-head">
        <span className="connector-card-icon" aria-hidden="true">
          {icon}
        </span>
        <h3 className="connector-card-name">{name}</h3>
        {connected ? (
          <span className="connector-badge">
            <Check size={14} aria-hidden="true" />
            Connected
          </span>
        ) : null}
      </div>
      <p className="connector-card-description">{description}</p>
      {connected ? null : authType === 'oauth2' ? (
        <button
          type="button"
          className="button"
          disabled={phase === 'busy' || phase === 'waiting'}
          onClick={() => void startAuthorization()}
        >
          {phase === 'busy' ? (
            <>
              <LoaderCircle className="spin" size={14} aria-hidden="true" />
              Opening…
            </>
          ) : phase === 'waiting' ? (
            <>
              <LoaderCircle className="spin" size={14} aria-hidden="true" />
              {`Waiting for ${name}…`}
            </>
          ) : (
            <>
              <ExternalLink size={14} aria-hidden="true" />
              {`Connect ${name}`}
            </>
          )}
        </button>
      ) : (
        <form
          className="connector-card-form"
          onSubmit={(event) => {
            event.preventDefault();
            void submitKey();
          }}
        >
          <input
            type="password"
            className="memory-field"
            value={key}
            placeholder={`Paste your ${name} API key`}
            aria-label={`${name} API key`}
            autoComplete="off"
            disabled={phase === 'busy'}
            onChange={(event) => setKey(event.target.value)}
          />
          {keyHelp ? <p className="connector-help">{keyHelp}</p> : null}
          <button type="submit" className="button" disabled={phase === 'busy' || key.trim() === ''}>
            {phase === 'busy' ? (
              <>
                <LoaderCircle className="spin" size={14} aria-hidden="true" />
                Connecting…
              </>
            ) : (
              `Connect ${name}`
            )}
          </button>
        </form>
      )}
      {error ? (
        <p className="memory-alert" role="alert">
          {error}
        </p>
      ) : null}
    </article>
  );
}
