// Address-space editing against the program's own simulation server: from the tree's context menu an object is
// added under Objects, a variable under it from the node details, a reference from the object to the Server
// object; a refused add (the node id exists) answers in the dialog; then the reference, the variable and the
// object are deleted, each confirmed, and the tree and the details follow every change.
const rowNamed = (name) => $$('.zenk-tree-row').find((row) => row.textContent.trim() === name);
const dialog = () => $('.zenk-node-edit-dialog');
const chooseNative = (select, value) => {
  if (!select) return false;
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  return select.value === value;
};
const referenceTargets = () => $$('.zenk-node-details .MuiDataGrid-row').map((row) => row.textContent);
const contextMenu = (name, item) => once(`${item} from the menu of ${name}`, () => {
  const row = rowNamed(name);
  if (!row) return false;
  const box = row.getBoundingClientRect();
  row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 10 }));
}, () => {
  if (dialog()) return true;
  const entry = byText('.zenk-tree-menu [role=menuitem]', item);
  if (entry) clickOn(entry);
  return false;
});
const addNodeFill = (nodeClass, browseName, requestedId = '') => [
  [`class ${nodeClass}`, () => chooseNative($('.zenk-add-node-class select'), String(nodeClass))],
  [`browse name ${browseName}`, () => {
    const input = fieldInput('.zenk-add-node-dialog', 'Browse name');
    if (!input) return false;
    typeInto(input, browseName);
    const id = fieldInput('.zenk-add-node-dialog', 'Requested node id');
    typeInto(id, requestedId);
    return input.value === browseName && id.value === requestedId;
  }],
  ['attribute template prepared', () => {
    const attributes = $('.zenk-add-node-attributes');
    if (!attributes) return false;
    const name = browseName.replace(/^\d+:/, '');
    return [...attributes.querySelectorAll('input')].some((input) => input.value === name);
  }],
];
const submitAdd = (what) => once(`add ${what}`, () => {
  const button = $('.zenk-add-node-submit');
  if (!button || button.disabled) return false;
  clickOn(button);
}, () => {
  const outcome = $('.zenk-edit-outcome');
  if (outcome) return `refused: ${outcome.textContent}`;
  return !dialog();
});

// The variable's Value typed at 60 ms a key, one key only after the page handled the one before; the DataType
// field is clicked 60 ms after the last key, queued behind the keys the window still holds, never before them.
const VALUE = '{"UaType":11,"Value":2.5}';
const valueBox = () =>
  $$('.zenk-add-node-attributes textarea').find((box) => /\(JSON\)/.test(box.closest('.MuiFormControl-root')?.querySelector('label')?.textContent ?? ''));
const valueTyping = { lateMs: [], shown: null };
function typeValueThenClickDataType() {
  const box = valueBox();
  const dataType = $('.zenk-add-node-attributes input[data-type-id="17"]');
  if (!box || !dataType) return false;
  box.focus();
  const start = performance.now();
  return new Promise((resolve) => {
    let i = 0;
    let clickDue = false;
    const click = () => {
      dataType.focus();
      clickOn(dataType);
      setTimeout(() => {
        valueTyping.shown = valueBox()?.value ?? null;
        resolve(true);
      }, 300);
    };
    const key = () => {
      valueTyping.lateMs.push(performance.now() - (start + i * 60));
      typeInto(box, VALUE.slice(0, ++i));
      if (i < VALUE.length) setTimeout(key, Math.max(0, start + i * 60 - performance.now()));
      else if (clickDue) click();
    };
    key();
    setTimeout(() => {
      if (i < VALUE.length) clickDue = true;
      else click();
    }, VALUE.length * 60);
  });
}

const serverStaysExpanded = (when) => [`the Server object still expanded ${when}`, () => {
  const server = treeRow(';i=2253');
  if (server?.getAttribute('aria-expanded') !== 'true') return `the Server object is collapsed ${when}`;
  return Boolean(treeRow(';i=2256')) || `its ServerStatus row is gone ${when}`;
}];

runScenario([
  ...connectStages(),
  ['Objects row', () => Boolean(rowNamed('Objects'))],
  // The Server object stays expanded through every add and delete under Objects.
  expandNode(';i=2253'),
  // A node id that exists already: the refusal shows in the dialog, which stays open.
  contextMenu('Objects', 'Add node…'),
  ...addNodeFill(1, '1:Duplicate', 'i=2253'),
  once('add with an existing id', () => {
    const button = $('.zenk-add-node-submit');
    if (!button || button.disabled) return false;
    clickOn(button);
  }, () => {
    const text = $('.zenk-edit-outcome')?.textContent ?? '';
    if (!text) return false;
    return /BadNodeIdExists/.test(text) || `refused with ${text}`;
  }),
  shot('web-scenario-edit-refused'),
  ['requested id cleared', () => {
    typeInto(fieldInput('.zenk-add-node-dialog', 'Requested node id'), '');
    typeInto(fieldInput('.zenk-add-node-dialog', 'Browse name'), '1:ScenarioPump');
    return true;
  }],
  ['template follows the name', () => [...($('.zenk-add-node-attributes')?.querySelectorAll('input') ?? [])].some((input) => input.value === 'ScenarioPump')],
  shot('web-scenario-edit-add-object'),
  submitAdd('the object'),
  ['object in the tree', () => Boolean(rowNamed('ScenarioPump'))],
  serverStaysExpanded('after the add'),
  once('select the object', () => clickOn(rowNamed('ScenarioPump')), () => ($('.zenk-node-details')?.textContent ?? '').includes('ScenarioPump')),
  once('add a variable from the details', () => clickOn($('.zenk-details-add-node')), () => Boolean($('.zenk-add-node-dialog'))),
  ...addNodeFill(2, '1:Spee'),
  ['reference HasComponent by default', () => ($('.zenk-add-node-reference select')?.value === 'i=47' ? true : `reference ${$('.zenk-add-node-reference select')?.value}`)],
  ['Value typed at 60 ms a key, then DataType clicked at once', () => typeValueThenClickDataType()],
  ['the Value box kept every key', () => {
    if (valueTyping.shown === VALUE) return true;
    return `the Value box shows ${JSON.stringify(valueTyping.shown)} (keys late by ${valueTyping.lateMs.map((t) => t.toFixed(0)).join(' ')} ms)`;
  }],
  shot('web-scenario-edit-add-variable'),
  // The typo in the name corrected, then Add at once: the node is named as corrected, not as the template was.
  ['browse name corrected', () => {
    const input = fieldInput('.zenk-add-node-dialog', 'Browse name');
    if (!input) return false;
    typeInto(input, '1:Speed');
    return input.value === '1:Speed';
  }],
  submitAdd('the variable'),
  once('expand the object', () => {
    const row = rowNamed('ScenarioPump');
    if (!row) return false;
    if (row.getAttribute('aria-expanded') !== 'true') clickOn(row.firstElementChild);
  }, () => {
    if (rowNamed('Speed')) return true;
    return rowNamed('Spee') ? 'the variable is named Spee, the name before its correction' : false;
  }),
  once('add a reference from the details', () => clickOn($('.zenk-details-add-reference')), () => Boolean($('.zenk-add-reference-dialog'))),
  ['reference type picked', () => chooseNative($('.zenk-reference-type select'), 'i=35')],
  ['target typed', () => {
    const input = fieldInput('.zenk-add-reference-dialog', 'Target node id');
    if (!input) return false;
    typeInto(input, 'i=2253');
    return input.value === 'i=2253';
  }],
  shot('web-scenario-edit-add-reference'),
  once('add the reference', () => {
    const button = $('.zenk-add-reference-submit');
    if (!button || button.disabled) return false;
    clickOn(button);
  }, () => {
    const outcome = $('.zenk-edit-outcome');
    if (outcome) return `refused: ${outcome.textContent}`;
    return !dialog();
  }),
  detailTab('References'),
  ['reference to Server listed', () => referenceTargets().some((text) => text.includes('Organizes') && text.includes('Server'))],
  // The pump's children were browsed again: the Server object shows under it as well as under Objects.
  ['the Server object under the pump in the tree', () => $$('.zenk-tree-row').filter((row) => (row.dataset.nodeId || '').endsWith('i=2253')).length === 2],
  shot('web-scenario-edit-references'),
  once('delete the reference', () => {
    const row = $$('.zenk-node-details .MuiDataGrid-row').find((r) => r.textContent.includes('Organizes') && r.textContent.includes('Server'));
    if (!row) return false;
    clickOn(row.querySelector('.zenk-delete-reference'));
  }, () => Boolean($('.zenk-delete-reference-dialog'))),
  shot('web-scenario-edit-delete-reference'),
  once('confirm', () => clickOn($('.zenk-delete-reference-submit')), () => {
    const outcome = $('.zenk-edit-outcome');
    if (outcome) return `refused: ${outcome.textContent}`;
    return !dialog();
  }),
  ['reference gone', () => {
    const targets = referenceTargets();
    return targets.length > 0 && !targets.some((text) => text.includes('Organizes') && text.includes('Server'));
  }],
  once('select the variable', () => clickOn(rowNamed('Speed')), () => ($('.zenk-node-details')?.textContent ?? '').includes('Speed')),
  once('delete the variable', () => clickOn($('.zenk-details-delete-node')), () => Boolean($('.zenk-delete-node-dialog'))),
  once('confirm', () => clickOn($('.zenk-delete-node-submit')), () => {
    const outcome = $('.zenk-edit-outcome');
    if (outcome) return `refused: ${outcome.textContent}`;
    return !dialog();
  }),
  ['variable gone from the tree', () => !rowNamed('Speed') && Boolean(rowNamed('ScenarioPump'))],
  contextMenu('ScenarioPump', 'Delete node…'),
  shot('web-scenario-edit-delete-node'),
  once('confirm', () => clickOn($('.zenk-delete-node-submit')), () => {
    const outcome = $('.zenk-edit-outcome');
    if (outcome) return `refused: ${outcome.textContent}`;
    return !dialog();
  }),
  ['object gone from the tree', () => !rowNamed('ScenarioPump') && Boolean(rowNamed('Objects'))],
  serverStaysExpanded('after the delete'),
  shot('web-scenario-edit-done'),
], 'added and deleted an object, a variable and a reference; a refusal answered in place');
