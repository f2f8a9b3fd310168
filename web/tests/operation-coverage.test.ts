// Every operation that the native side answers has a control on the page: its name reaches the function that
// posts an operation (a `.operation(name, ...)` call), as a literal there or through the parameters of the
// functions that pass it on. A name that only a type, a comment or another string holds does not count. A new
// native operation fails this test until the page sends it or the list below names it.
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import schemaSource from '../../app/services/src/OperationSchema.cpp?raw';

const pageSources = import.meta.glob<string>('../src/**/*.{ts,tsx}', { query: '?raw', import: 'default', eager: true });

// Operations the page does not offer yet. Remove a name here when its control arrives (the test then
// insists that it stays sent).
const NOT_YET_OFFERED: string[] = [];

/** The operation names of the native schema: the keys of the JSON object its raw string pieces form. */
function schemaOperations(): string[] {
  const pieces = [...schemaSource.matchAll(/R"\((.*?)\)"/gs)].map((match) => match[1]);
  return Object.keys(JSON.parse(pieces.join('')) as Record<string, unknown>);
}

type FunctionNode = ts.ArrowFunction | ts.FunctionExpression | ts.FunctionDeclaration | ts.MethodDeclaration;

/** What the source files send: the names that reach `.operation(...)`, and the calls whose name cannot be followed.
 * A function passes a name on to the calls of it by name in its own file, and to `.name(...)` calls of what a hook
 * that returns it gives, in any file that imports the hook. */
function sentOperations(files: Record<string, string>): { names: Set<string>; unresolved: string[] } {
  const names = new Set<string>();
  const unresolved: string[] = [];
  const calls: ts.CallExpression[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node)) calls.push(node);
    ts.forEachChild(node, visit);
  };
  const sources = Object.entries(files).map(([fileName, text]) =>
    ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, fileName.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS));
  sources.forEach(visit);
  const where = (node: ts.Node) => {
    const file = node.getSourceFile();
    return `${file.fileName}:${file.getLineAndCharacterOfPosition(node.getStart()).line + 1}`;
  };
  const imports = (file: ts.SourceFile, name: string) =>
    file.statements.some((statement) => ts.isImportDeclaration(statement) &&
      statement.importClause?.namedBindings && ts.isNamedImports(statement.importClause.namedBindings) &&
      statement.importClause.namedBindings.elements.some((element) => element.name.text === name));
  const isFunction = (node: ts.Node): node is FunctionNode =>
    ts.isArrowFunction(node) || ts.isFunctionExpression(node) || ts.isFunctionDeclaration(node) || ts.isMethodDeclaration(node);
  const calleeName = (call: ts.CallExpression) => (ts.isIdentifier(call.expression) ? call.expression.text : null);
  // The name a function is called by in this file: its declaration's, or the variable's it is assigned to,
  // directly or through a wrapper such as useCallback(fn, deps).
  const nameOf = (fn: FunctionNode): string | null => {
    if (ts.isFunctionDeclaration(fn)) return fn.name?.text ?? null;
    let holder: ts.Node = fn.parent;
    if (ts.isCallExpression(holder) && holder.arguments[0] === fn) holder = holder.parent;
    if (ts.isAwaitExpression(holder)) holder = holder.parent;
    return ts.isVariableDeclaration(holder) && ts.isIdentifier(holder.name) ? holder.name.text : null;
  };
  const seen = new Set<string>();
  // The names argument `index` of the calls of `fn` carries.
  const forwarded = (fn: FunctionNode, index: number) => {
    const key = `${fn.pos}:${index}`;
    if (seen.has(key)) return;
    seen.add(key);
    const name = nameOf(fn);
    if (name) {
      const holders = holdersOf(fn, name);
      for (const call of calls) {
        const callee = call.expression;
        const byName = calleeName(call) === name && call.getSourceFile() === fn.getSourceFile();
        const byHolder = ts.isPropertyAccessExpression(callee) && callee.name.text === name &&
          ts.isIdentifier(callee.expression) && holders.has(`${call.getSourceFile().fileName}:${callee.expression.text}`);
        if ((byName || byHolder) && call.arguments[index]) collect(call.arguments[index]);
      }
      return;
    }
    // A function handed to another one of this file: the calls of that one's parameter.
    const call = fn.parent;
    if (!ts.isCallExpression(call)) {
      unresolved.push(where(fn));
      return;
    }
    const position = call.arguments.indexOf(fn as ts.Expression);
    const target = calleeName(call);
    const declaration = target ? findFunction(fn.getSourceFile(), target) : null;
    const parameter = declaration?.parameters[position];
    if (!declaration || !parameter || !ts.isIdentifier(parameter.name)) {
      unresolved.push(where(fn));
      return;
    }
    const parameterName = parameter.name.text;
    for (const inner of calls) {
      if (calleeName(inner) === parameterName && isWithin(inner, declaration) && inner.arguments[index]) collect(inner.arguments[index]);
    }
  };
  // A hook that returns the function in an object ({ ..., run }): the variables that hold what the hook returns,
  // whose `.run(...)` calls it.
  const holdersOf = (fn: FunctionNode, name: string): Set<string> => {
    const holders = new Set<string>();
    let hook: ts.Node | undefined = fn.parent;
    while (hook && !isFunction(hook)) hook = hook.parent;
    const hookName = hook && isFunction(hook) ? nameOf(hook) : null;
    if (!hook || !hookName) return holders;
    let returned = false;
    const look = (node: ts.Node) => {
      if (ts.isReturnStatement(node) && node.expression && ts.isObjectLiteralExpression(node.expression)) {
        returned ||= node.expression.properties.some((p) =>
          (ts.isShorthandPropertyAssignment(p) && p.name.text === name) ||
          (ts.isPropertyAssignment(p) && ts.isIdentifier(p.initializer) && p.initializer.text === name));
      }
      if (!isFunction(node) || node === hook) ts.forEachChild(node, look);
    };
    look(hook);
    if (!returned) return holders;
    for (const call of calls) {
      const file = call.getSourceFile();
      if (calleeName(call) === hookName && ts.isVariableDeclaration(call.parent) && ts.isIdentifier(call.parent.name) &&
          (file === hook.getSourceFile() || imports(file, hookName))) {
        holders.add(`${file.fileName}:${call.parent.name.text}`);
      }
    }
    return holders;
  };
  const isWithin = (node: ts.Node, ancestor: ts.Node) => {
    for (let at: ts.Node | undefined = node; at; at = at.parent) if (at === ancestor) return true;
    return false;
  };
  const findFunction = (source: ts.SourceFile, name: string): FunctionNode | null => {
    let found: FunctionNode | null = null;
    const look = (node: ts.Node) => {
      if (!found && isFunction(node) && nameOf(node) === name) found = node;
      if (!found) ts.forEachChild(node, look);
    };
    look(source);
    return found;
  };
  // Adds the names an expression holds: literals, either branch of a condition, or a parameter of the function
  // around it, followed to that function's callers.
  const collect = (expression: ts.Expression): void => {
    if (ts.isStringLiteral(expression) || ts.isNoSubstitutionTemplateLiteral(expression)) {
      names.add(expression.text);
    } else if (ts.isParenthesizedExpression(expression) || ts.isAsExpression(expression)) {
      collect(expression.expression);
    } else if (ts.isConditionalExpression(expression)) {
      collect(expression.whenTrue);
      collect(expression.whenFalse);
    } else if (ts.isIdentifier(expression)) {
      for (let at: ts.Node | undefined = expression.parent; at; at = at.parent) {
        if (!isFunction(at)) continue;
        const index = at.parameters.findIndex((p) => ts.isIdentifier(p.name) && p.name.text === expression.text);
        if (index >= 0) {
          forwarded(at, index);
          return;
        }
      }
      unresolved.push(where(expression));
    } else {
      unresolved.push(where(expression));
    }
  };
  for (const call of calls) {
    const callee = call.expression;
    if (ts.isPropertyAccessExpression(callee) && callee.name.text === 'operation' && call.arguments[0]) collect(call.arguments[0]);
  }
  return { names, unresolved };
}


describe('operations offered by the page', () => {
  const operations = schemaOperations();
  const sent = sentOperations(pageSources);

  it('reads the whole native schema', () => {
    expect(operations.length).toBeGreaterThanOrEqual(47);
    expect(operations).toContain('HistoryReadRaw');
    expect(operations).toContain('CreatePkiCertificate');
    expect(Object.keys(pageSources).length).toBeGreaterThan(40);
  });

  it('follows the name of every operation the page posts', () => {
    expect(sent.unresolved).toEqual([]);
  });

  it('sends every operation of the schema that is not listed as not yet offered', () => {
    const missing = operations.filter((operation) => !NOT_YET_OFFERED.includes(operation) && !sent.names.has(operation));
    expect(missing).toEqual([]);
  });

  it('lists only operations that exist and that no control sends yet', () => {
    expect(NOT_YET_OFFERED.filter((operation) => !operations.includes(operation))).toEqual([]);
    expect(NOT_YET_OFFERED.filter((operation) => sent.names.has(operation))).toEqual([]);
  });

  it('counts a name that reaches the posting call, and no other', () => {
    const sample = `
      type Edit = 'AddNodes' | 'DeleteNodes';
      const label = 'HistoryReadRaw';
      // client.operation('InspectPkiStore')
      function useRun(client: Client) {
        const run = useCallback(async (name: string, fields: object) => client.operation(name, fields), [client]);
        const again = async (name: string) => run(name, {});
        return [run('Browse', {}), again(flag ? 'Read' : 'Write')];
      }
      async function fields(post: (name: string) => Promise<unknown>) { await post('ResolveDataType'); }
      function useCall() {
        const call = async (name: string) => client.operation(name);
        const unused = async (name: string) => client.operation(name);
        return { call };
      }
      const holder = useCall();
      void holder.call('GetConnectionInfo');
      void holder.unused('DeleteNode');
      export function useShared() {
        const go = async (name: string) => client.operation(name);
        return { go };
      }
      void fields((name) => client.operation(name));
      port.operation('CreateSubscription');
      other('TrustPkiCertificate');`;
    const elsewhere = `
      import { useShared } from './sample';
      const shared = useShared();
      void shared.go('FindServers');
      run('HistoryReadRaw');`;
    const { names, unresolved } = sentOperations({ 'sample.ts': sample, 'elsewhere.ts': elsewhere });
    expect([...names].sort()).toEqual(['Browse', 'CreateSubscription', 'FindServers', 'GetConnectionInfo', 'Read', 'ResolveDataType', 'Write']);
    expect(unresolved).toEqual([]);
    expect(sentOperations({ 'computed.ts': 'client.operation(`Read${kind}`)' }).unresolved).toEqual(['computed.ts:1']);
  });
});
