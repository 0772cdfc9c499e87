// Menus and tooltips are drawn in one layer above everything. The page zoom scales the whole page,
// but pop-ups are placed from measured (already zoomed) coordinates, so the layer itself cancels the
// zoom and each pop-up's body applies it again: positions stay right, sizes still scale.
let layer: HTMLElement | null = null;

export function overlayLayer(): HTMLElement {
  if (layer && layer.isConnected) return layer;
  layer = document.createElement('div');
  layer.className = 'overlay-layer';
  document.body.append(layer);
  return layer;
}
