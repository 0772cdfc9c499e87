// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { isDragPress } from './windowDrag';

document.body.innerHTML = `
  <header data-window-drag=""><h1 id="title">Title</h1><button id="menu"><svg id="icon"></svg></button></header>
  <div id="outside"></div>`;
const el = (id: string) => document.getElementById(id) as Element;

describe('isDragPress', () => {
  it.each([
    ['the region itself, primary button', 'title', 0, true],
    ['a control inside the region', 'menu', 0, false],
    ['an icon inside a control', 'icon', 0, false],
    ['the secondary button', 'title', 2, false],
    ['outside any region', 'outside', 0, false],
  ])('%s', (_name, id, button, expected) => {
    expect(isDragPress({ button, target: el(id) })).toBe(expected);
  });
});
