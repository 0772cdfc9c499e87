import { useEffect, useRef } from 'react';
import { listen } from '../../client/host/index';
import { isHosted } from '../../client/transport';

/**
 * Runs a handler for each menu event of the desktop window, for as long as the caller lives. Nothing
 * is listened to in a browser. Handlers may change between renders without listening again.
 */
export function useMenuEvents(handlers: Readonly<Record<string, () => void>>) {
  const latest = useRef(handlers);
  latest.current = handlers;
  const names = Object.keys(handlers).sort().join('\n');

  useEffect(() => {
    if (!isHosted() || names === '') return;
    let stopped = false;
    const unlisteners: (() => void)[] = [];
    for (const name of names.split('\n')) {
      void Promise.resolve(listen(name, () => latest.current[name]?.())).then((unlisten) => {
        if (stopped) unlisten();
        else unlisteners.push(unlisten);
      });
    }
    return () => {
      stopped = true;
      for (const unlisten of unlisteners) unlisten();
    };
  }, [names]);
}
