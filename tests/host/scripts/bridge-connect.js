// Drives the bridge as a page does: configure the endpoint, connect, read the connection information,
// disconnect. The runner puts `const endpointUrl = "..."` in front of this file.
(() => {
  if (window.__zenkBridgeTestStarted) return 'running';
  window.__zenkBridgeTestStarted = true;
  const bridge = window.zenkBridge;
  if (!bridge) return 'FAIL: no window.zenkBridge';
  const waiting = new Map();
  const settle = (payload) => {
    const resolve = waiting.get(payload.handle);
    if (resolve) {
      waiting.delete(payload.handle);
      resolve(payload);
    }
  };
  bridge.onCommandResult(settle);
  bridge.onResult(settle);
  const states = [];
  bridge.onNotification((items) => {
    for (const item of items) if (item.type === 'clientState') states.push(item.state);
  });
  // Far above the handles of the page's own operations, which share the window's handle base.
  let next = bridge.handleBase + 900000;
  const answer = (handle) => new Promise((resolve, reject) => {
    waiting.set(handle, resolve);
    setTimeout(() => reject(new Error(`no answer for handle ${handle - bridge.handleBase}`)), 20000);
  });
  const command = (name, params) => {
    const handle = ++next;
    const reply = answer(handle);
    bridge.sendCommand({ handle, command: name, params });
    return reply;
  };
  const operation = (name, fields) => {
    const handle = ++next;
    const reply = answer(handle);
    bridge.sendOperations([Object.assign({ handle, operation: name }, fields || {})]);
    return reply;
  };
  const expectGood = (what, payload, key) => {
    if (payload[key] !== 0) throw new Error(`${what} answered ${payload[key]} ${payload.statusCodeName || ''}`);
  };
  (async () => {
    expectGood('setClientConfiguration',
      await command('setClientConfiguration', { jsonConfig: JSON.stringify({ endpointUrl }) }), 'statusCode');
    expectGood('connect', await command('connect', {}), 'statusCode');
    const info = await operation('GetConnectionInfo');
    expectGood('GetConnectionInfo', info, 'serviceResult');
    const result = info.result;
    if (result.state !== 'connected') throw new Error(`state ${result.state}`);
    if (!result.configured || result.configured.endpointUrl !== endpointUrl)
      throw new Error(`configured endpoint ${JSON.stringify(result.configured)}`);
    const unknown = await operation('NoSuchOperation');
    if (unknown.serviceResult !== 0x80070000) throw new Error(`unknown operation answered ${unknown.serviceResult}`);
    expectGood('disconnect', await command('disconnect', {}), 'statusCode');
    if (!states.includes('connected')) throw new Error(`client states ${states.join(',')}`);
    window.__zenkSelfTestResult = `PASS: connected to ${endpointUrl} through the bridge (${states.join(' > ')})`;
  })().catch((error) => { window.__zenkSelfTestResult = `FAIL: ${error.message}`; });
  return 'running';
})();
