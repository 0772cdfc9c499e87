import { useState } from 'react';

interface RemoteImageProps {
  src?: string;
  alt?: string;
}

/**
 * An image in a reply. Nothing is fetched until the reader asks: a reply must not be able to tell a
 * third party that, and when, it was read. Only https images can be loaded; others keep the placeholder.
 */
export function RemoteImage({ src, alt }: RemoteImageProps) {
  const [load, setLoad] = useState(false);
  if (load && src)
    return <img className="reply-image" src={src} alt={alt ?? ''} referrerPolicy="no-referrer" />;
  const loadable = Boolean(src && /^https:\/\//i.test(src));
  return (
    <span className="image-placeholder" role="group" aria-label={alt ? `Image: ${alt}` : 'Image'}>
      {alt ? <span className="image-alt">{alt}</span> : null}
      <span className="image-address">{src || 'Image address removed'}</span>
      {loadable ? (
        <button type="button" className="copy-button" onClick={() => setLoad(true)}>
          Load image
        </button>
      ) : null}
    </span>
  );
}
