// The self-test probe scripts: each runs as one expression in a page and answers with a short text.
#include "SelfTestProbes.hpp"

namespace zenk::orvel::probes {

// Holds JavaScript expressions that native code evaluates in a page; they return at once, and
// "waiting" asks for another evaluation. kTools keeps its place in window.__zenkToolsTestStage:
// one evaluation checks what the previous click did, acts, and stores the next stage. Stage 2, for
// example, clicks Discovery and answers "waiting", and stage 3 types only once that tab is
// selected. The address goes in through the prototype's value setter, so that a UI framework's own
// setter on the element is bypassed and the input event counts as a change. kWindowsObserver must
// run before kRetry and kIsolation, which read its window.__zenkWindowsProbe record.
const char *const kTools = R"JS((() => {
  const w = window;
  const $ = (s) => document.querySelector(s);
  const $$ = (s) => [...document.querySelectorAll(s)];
  const text = (e) => (e ? e.textContent.trim() : '');
  const tabs = () => $$('[role=tab]').filter((t) => !t.closest('.zenk-node-details'));
  const selected = () => text(tabs().find((t) => t.getAttribute('aria-selected') === 'true'));
  const toolTabs = () => tabs().filter((t) => t.querySelector('[aria-label^="Close "]'));
  const menuEntry = (name) => $$('.zenk-tools-menu [role=menuitem]').find((e) => text(e) === name);
  const expected = 'Discovery|Namespaces|SecureChannel Info|Session Info|Value Editor|Simulation Server|Log History|Export Information Model';
  const url = 'opc.tcp://127.0.0.1:48010';
  const go = (stage) => { w.__zenkToolsTestStage = stage; return 'waiting'; };
  const click = (e) => e.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  const stage = w.__zenkToolsTestStage || 0;
  try {
    switch (stage) {
    case 0:
      if (!document.fonts || document.fonts.status !== 'loaded') return 'waiting';
      if (typeof w.zenkBridge !== 'object') return 'ERROR: no bridge in the main window';
      if (!$('[data-zenk-workbench]') || !$('.zenk-tools-button')) return 'waiting';
      if (!document.fonts.check('13px Inter') || !document.fonts.check('13px "Commit Mono"')) return 'ERROR: the application fonts did not load';
      return go(1);
    case 1: {
      const box = $('.zenk-tools-button').getBoundingClientRect();
      if (innerWidth - box.right >= 24) return 'ERROR: the Tools button is not at the right edge (' + box.right + ' of ' + innerWidth + ')';
      if (toolTabs().length) return 'ERROR: a tool tab is open at start: ' + toolTabs().map(text).join(', ');
      if (selected() !== 'Explore') return 'ERROR: Explore is not selected at start';
      click($('.zenk-tools-button'));
      return go(2);
    }
    case 2: {
      if (!$('.zenk-tools-menu [role=menuitem]')) return 'waiting';
      const entries = $$('.zenk-tools-menu [role=menuitem]').map(text).join('|');
      if (entries !== expected) return 'ERROR: Tools menu lists ' + entries;
      if (selected() !== 'Explore') return 'ERROR: opening the menu changed the tab to ' + selected();
      click(menuEntry('Discovery'));
      return go(3);
    }
    case 3: {
      const all = tabs();
      const input = $('.zenk-discovery input');
      if (!input || selected() !== 'Discovery') return 'waiting';
      if (text(all[all.length - 1]) !== 'Discovery') return 'ERROR: Discovery is not the last tab';
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, url);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return go(4);
    }
    case 4:
      if ($('.zenk-discovery input').value !== url) return 'waiting';
      click(tabs()[0]);
      return go(5);
    case 5:
      if (selected() !== 'Explore') return 'waiting';
      click(tabs().find((t) => text(t) === 'Discovery'));
      return go(6);
    case 6:
      if (selected() !== 'Discovery') return 'waiting';
      if ($('.zenk-discovery input').value !== url) return 'ERROR: Discovery lost its form';
      click($('[aria-label="Close Discovery"]'));
      return go(7);
    case 7:
      if (tabs().some((t) => text(t) === 'Discovery')) return 'waiting';
      if (selected() !== 'Explore') return 'ERROR: closing Discovery selected ' + selected();
      click($('.zenk-tools-button'));
      return go(8);
    case 8:
      if (!menuEntry('Namespaces')) return 'waiting';
      click(menuEntry('Namespaces'));
      return go(9);
    case 9: {
      const tab = tabs().find((t) => text(t) === 'Namespaces');
      if (!tab || selected() !== 'Namespaces') return 'waiting';
      tab.focus();
      tab.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
      return go(10);
    }
    case 10:
      if (tabs().some((t) => text(t) === 'Namespaces')) return 'waiting';
      click($('.zenk-settings-button'));
      return go(11);
    case 11:
      if (!$('.zenk-settings-pane')) return 'waiting';
      if (!$('.zenk-pki-section')) return 'ERROR: Settings has no PKI section';
      click($('[aria-label="Close Settings"]'));
      return go(12);
    case 12:
      if ($('.zenk-settings-pane')) return 'waiting';
      if (!$('.zenk-mcp-button')) return 'ERROR: no AI/MCP pane';
      click($('.zenk-mcp-button'));
      return go(13);
    case 13: {
      const pane = $('.zenk-mcp-pane');
      if (!pane || pane.offsetParent === null) return 'waiting';
      if (!pane.querySelector('.zenk-mcp-audit [role=grid]')) return 'ERROR: the AI/MCP pane has no log';
      if (!['running', 'stopped'].includes(text(pane.querySelector('.zenk-mcp-running')))) return 'ERROR: the AI/MCP pane shows no server status';
      if (pane.querySelectorAll('.zenk-mcp-rule').length !== 3) return 'ERROR: the AI/MCP pane lacks access rights';
      click($('[aria-label="Close AI/MCP"]'));
      return go(14);
    }
    case 14:
      if ($('.zenk-mcp-pane') && $('.zenk-mcp-pane').offsetParent !== null) return 'waiting';
      w.dispatchEvent(new ErrorEvent('error', { message: 'ResizeObserver loop completed with undelivered notifications.' }));
      return go(15);
    case 15: {
      const graph = tabs().find((t) => text(t) === 'Graph');
      if (!graph) return 'ERROR: no Graph tab';
      click(graph);
      return go(16);
    }
    case 16:
      return selected() === 'Graph' ? 'passed' : 'waiting';
    default:
      return 'ERROR: unknown tools test stage';
    }
  } catch (error) {
    return 'ERROR: stage ' + stage + ': ' + error;
  }
})())JS";

// Parses as (graph pane || empty pane) ? ... : ..., because || binds tighter than the conditional,
// so either pane counts as loaded. The negative answer is not final: the runner asks again until
// its runs are used up.
const char *const kGraph = "document.querySelector('.zenk-graph-pane')||document.querySelector('.zenk-empty-pane')"
                           "?'graph-loaded':'missing-graph-pane'";

// Every main page records what reaches it of the primary's fixed commands (handles 900001 and 900002) and of
// connection states; the primary's page must see the retry, the independent page nothing of it.
const char *const kWindowsObserver =
    "(()=>{if(window.__zenkWindowsProbe)return 'installed';const seen=window.__zenkWindowsProbe="
    "{configured:false,retrying:false,foreign:false};const receive=window.__zenkNativeReceive;"
    "window.__zenkNativeReceive=function(raw){try{const m=JSON.parse(raw);"
    "if(m.kind==='commandResult'&&(m.payload.handle===900001||m.payload.handle===900002)){seen.foreign=true;"
    "if(m.payload.handle===900001&&m.payload.statusCode===0)seen.configured=true;"
    "if(m.payload.retrying===true)seen.retrying=true;}"
    "if(m.kind==='notification')for(const i of m.payload)if(i.type==='clientState'&&i.state!=='disconnected'){"
    "seen.foreign=true;if(i.state==='reconnecting')seen.retrying=true;}}catch(e){}"
    "return receive.apply(this,arguments);};return 'installed';})()";

// Shared by the retry and isolation probes: the label's and the icon's boxes of a button.
#define ZO_BUTTON_PARTS                                                                                                \
    "const parts = (button) => {"                                                                                      \
    "  const icon = button.querySelector('.MuiButton-startIcon, svg');"                                                \
    "  const range = document.createRange();"                                                                          \
    "  const label = [...button.childNodes].find((n) => n.nodeType === 3 && n.textContent.trim());"                    \
    "  if (!label) return null;"                                                                                       \
    "  range.selectNodeContents(label);"                                                                               \
    "  return { box: button.getBoundingClientRect(), label: range.getBoundingClientRect(),"                            \
    "           icon: icon ? icon.getBoundingClientRect() : null, style: getComputedStyle(button) };"                  \
    "};"                                                                                                               \
    "const middle = (r) => r.top + r.height / 2;"                                                                      \
    "const inside = (r, o) => r.left >= o.left - 0.5 && r.right <= o.right + 0.5 && r.top >= o.top - 0.5 &&"           \
    "  r.bottom <= o.bottom + 0.5;"

// Answers "waiting" until the observer has recorded a retry and the button carries the retry text;
// from then on the first shape check that fails names the result. The label is measured through a
// Range because a text node has no box of its own, and a button without a text node ends as an
// overflow. Sizes and centres may be off by half a pixel: a width of 120.4 passes, 120.6 does not.
// With a box top of 100 and a height of 28 the centre is 114, so a label whose middle lies at
// 114.6 is reported as not centred. A button without an icon skips the icon checks.
const char *const kRetry =
    "(() => {"
    "const seen = window.__zenkWindowsProbe;"
    "if (!seen || !seen.retrying) return 'waiting';"
    "const button = [...document.querySelectorAll('.zenk-connection-button')]"
    "  .find((b) => b.textContent.trim() === 'Automatic Retry');"
    "if (!button) return 'waiting';" ZO_BUTTON_PARTS "const p = parts(button);"
    "if (!p) return 'connection-button-overflow';"
    "if (Math.abs(p.box.width - 120) > 0.5 || Math.abs(p.box.height - 28) > 0.5)"
    "  return 'connection-button-size';"
    "if (parseFloat(p.style.paddingLeft) < 10 || parseFloat(p.style.paddingRight) < 10)"
    "  return 'connection-button-padding';"
    "if (!inside(p.label, p.box) || (p.icon && !inside(p.icon, p.box)))"
    "  return 'connection-button-overflow';"
    "const centre = middle(p.box);"
    "if (Math.abs(middle(p.label) - centre) > 0.5 || (p.icon && Math.abs(middle(p.icon) - centre) > 0.5))"
    "  return 'connection-button-not-centered';"
    "return 'retrying';"
    "})()";

// Has no "waiting" answer, so the page must be settled when this runs, and an untouched record
// means something only after the primary's page has seen its retry. The record is checked first:
// one result for the two fixed handles, or a client state other than disconnected, is enough for
// "changed". Row and header heights count only for elements that are laid out, and a page without
// rows passes. The two buttons are compared by their offsets from their own centres, not by
// absolute position: label offsets of 0.3 and 0.6 agree, as they differ by less than half a pixel.
const char *const kIsolation =
    "(() => {"
    "const seen = window.__zenkWindowsProbe;"
    "if (!seen || seen.foreign || typeof window.zenkBridge !== 'object') return 'changed';"
    "const $$ = (s) => [...document.querySelectorAll(s)];"
    "const connect = $$('.zenk-connection-button').find((b) => b.textContent.trim() === 'Connect');"
    "const settings = document.querySelector('.zenk-connection-settings');"
    "if (!connect || !settings || !document.querySelector('.zenk-tools-button')) return 'changed';"
    "const bar = document.querySelector('[role=tablist]');"
    "const barButtons = bar ? [...bar.parentElement.querySelectorAll('button, [role=tab]')]"
    "  .map((b) => b.textContent.trim()) : [];"
    "if (barButtons.some((t) => t === 'Simulation Server' || t === 'Export' || t.startsWith('Export ')))"
    "  return 'tools-actions-still-in-tab-bar';"
    "if ($$('.zenk-node-details').length) return 'disconnected-attributes-not-empty';"
    "const height = (e) => e.getBoundingClientRect().height;"
    "const near = (a, b) => Math.abs(a - b) <= 0.5;"
    "const shown = (s) => $$(s).filter((e) => e.getClientRects().length > 0);"
    "const treeRows = shown('.zenk-tree-row'), tableRows = shown('.MuiDataGrid-row');"
    "const headers = shown('.MuiDataGrid-columnHeader');"
    "if (treeRows.some((r) => !near(height(r), 28)) || tableRows.some((r) => !near(height(r), 28)) ||"
    "    headers.some((h) => !near(height(h), 32)))"
    "  return 'table-density-does-not-match-tree';" ZO_BUTTON_PARTS "const a = parts(connect), b = parts(settings);"
    "if (!a || !b || !a.icon) return 'connection-button-differs-from-settings';"
    "const offset = (p) => [middle(p.label) - middle(p.box), middle(p.icon) - middle(p.box)];"
    "const [al, ai] = offset(a), [bl, bi] = offset(b);"
    "if (!near(al, bl) || !near(ai, bi) || a.style.lineHeight !== b.style.lineHeight)"
    "  return 'connection-button-differs-from-settings';"
    "return 'independent';"
    "})()";

#undef ZO_BUTTON_PARTS

} // namespace zenk::orvel::probes
