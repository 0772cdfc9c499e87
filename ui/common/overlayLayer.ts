// Menus and tooltips are drawn in one layer above everything. The page zoom scales the whole page,
// but pop-ups are placed from measured (already zoomed) coordinates, so the layer itself cancels the
// zoom and each pop-up's body applies it again: positions stay right, sizes still scale.
let layer: HTMLElement | null = null;

export function overlayLayer(): HTMLElement {
  if (layer && layer.isConnected) return layer;
  layer = document.createElement('div');
  layer.className = 'overlay-layer';
  // A landmark of its own, so an open menu is not content outside every landmark.
  layer.setAttribute('role', 'region');
  layer.setAttribute('aria-label', 'Menus');
  document.body.append(layer);
  return layer;
}
