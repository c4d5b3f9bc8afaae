// The read tab's sidebar: collapse and restore, the resize handle and the two
// tabs (pages, favorites). Collapse and width outlive tab changes and file
// openings; nothing here resets them.

import { features, provide } from './registry.js';
import { byId, pdfIsOpen } from './shell.js';
import {
  SIDEBAR_START_WIDTH, SIDEBAR_RENDER_DELAY_MS, clampSidebarWidth, widthToRemember,
} from './chrome_logic.js';

export const sidebarState = {
  lastSidebarWidth: SIDEBAR_START_WIDTH,
  dragging: false,
};

function renderIfPdf() {
  if (pdfIsOpen()) features.renderReader?.();
}

export function toggleSidebar() {
  const view = byId('read-view');
  const sidebar = byId('sidebar');
  if (!view || !sidebar) return;
  if (!view.classList.contains('sidebar-collapsed')) {
    const width = widthToRemember(sidebar.style.width, sidebar.getBoundingClientRect().width);
    if (width !== null) sidebarState.lastSidebarWidth = width;
    view.classList.add('sidebar-collapsed');
  } else {
    view.classList.remove('sidebar-collapsed');
    sidebar.style.width = `${sidebarState.lastSidebarWidth}px`;
  }
  setTimeout(renderIfPdf, SIDEBAR_RENDER_DELAY_MS);
}

function wireResizer() {
  const handle = byId('sidebar-resizer');
  const sidebar = byId('sidebar');
  if (!handle || !sidebar) return;
  handle.addEventListener('mousedown', (event) => {
    event.preventDefault();
    sidebarState.dragging = true;
    document.body.style.cursor = 'col-resize';
  });
  document.addEventListener('mousemove', (event) => {
    if (!sidebarState.dragging) return;
    const width = clampSidebarWidth(event.clientX - sidebar.getBoundingClientRect().left);
    sidebar.style.width = `${width}px`;
    sidebarState.lastSidebarWidth = width;
  });
  document.addEventListener('mouseup', () => {
    if (!sidebarState.dragging) return;
    sidebarState.dragging = false;
    document.body.style.cursor = '';
    renderIfPdf();
  });
}

export function showSidebarPane(name) {
  document.querySelectorAll('.sb-tab[data-sb]').forEach((tab) => {
    tab.classList.toggle('active', tab.dataset.sb === name);
  });
  byId('sb-pages')?.classList.toggle('hidden', name !== 'pages');
  byId('sb-fav')?.classList.toggle('hidden', name !== 'fav');
}

let wired = false;

export function wireSidebar() {
  if (wired) return;
  wired = true;
  byId('sidebar-toggle')?.addEventListener('click', toggleSidebar);
  wireResizer();
  document.querySelectorAll('.sb-tab[data-sb]').forEach((tab) => {
    tab.addEventListener('click', () => showSidebarPane(tab.dataset.sb));
  });
}

provide({ toggleSidebar, showSidebarPane, sidebarState });
