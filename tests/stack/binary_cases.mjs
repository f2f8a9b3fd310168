// Encodes a fixed table of values with node-opcua and prints one line per value: @, its name, a
// blank and the hex of the encoding. binary_interop_test.cpp builds the same values with the stack
// and compares bytes both ways. Run with ZO_INTEROP_DIR set to tests/interop.
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(path.join(process.env.ZO_INTEROP_DIR, 'package.json'));
const ua = await import(pathToFileURL(require.resolve('node-opcua')).href);
const {
  BinaryStream, DataType, DataValue, DiagnosticInfo, ExpandedNodeId, LocalizedText, NodeIdType, QualifiedName,
  StatusCodes, Variant, VariantArrayType, ReadRequest, ReadResponse, ReadValueId, BrowseResponse, BrowseResult,
  ReferenceDescription, NodeClass, TimestampsToReturn, AttributeIds, WriteRequest, WriteValue, Argument,
  makeNodeId, resolveNodeId,
} = ua;

const guid = '72962B91-FA75-4AE6-8D28-B404DC7DAF63';
const date = new Date(Date.UTC(2024, 4, 6, 7, 8, 9, 123));

const cases = [];
const add = (name, encode) => cases.push([name, encode]);
const basic = (fn, value) => (s) => ua[fn](value, s);

add('Boolean.true', basic('encodeBoolean', true));
add('SByte.-5', basic('encodeSByte', -5));
add('Byte.200', basic('encodeByte', 200));
add('Int16.-2', basic('encodeInt16', -2));
add('UInt16.65000', basic('encodeUInt16', 65000));
add('Int32.-123456', basic('encodeInt32', -123456));
add('UInt32.4000000000', basic('encodeUInt32', 4000000000));
add('Variant.int64', (s) =>
  new Variant({ dataType: DataType.Int64, arrayType: VariantArrayType.Scalar, value: [0xFFFFFEE0, 0x8E04FB35] }).encode(s));
add('UInt64.2^63+5', basic('encodeUInt64', [0x80000000, 5]));
add('Float.1.5', basic('encodeFloat', 1.5));
add('Double.-0.1', basic('encodeDouble', -0.1));
add('String.hot', basic('encodeString', 'Hot水'));
add('String.empty', basic('encodeString', ''));
add('String.null', basic('encodeString', null));
add('DateTime.2024', basic('encodeDateTime', date));
add('Guid', basic('encodeGuid', guid));
add('ByteString', basic('encodeByteString', Buffer.from([1, 2, 3])));
add('NodeId.twoByte', basic('encodeNodeId', makeNodeId(72, 0)));
add('NodeId.fourByte', basic('encodeNodeId', makeNodeId(1025, 5)));
add('NodeId.numeric', basic('encodeNodeId', makeNodeId(70000, 2)));
add('NodeId.bigNamespace', basic('encodeNodeId', makeNodeId(5, 300)));
add('NodeId.string', basic('encodeNodeId', resolveNodeId('ns=1;s=Hot水')));
add('NodeId.guid', basic('encodeNodeId', resolveNodeId('ns=3;g=' + guid)));
add('NodeId.byteString', basic('encodeNodeId', resolveNodeId('ns=4;b=AQID')));
add('ExpandedNodeId.uriAndServer',
  basic('encodeExpandedNodeId', new ExpandedNodeId(NodeIdType.NUMERIC, 5, 0, 'urn:x', 3)));
add('StatusCode.BadTimeout', basic('encodeStatusCode', StatusCodes.BadTimeout));
add('QualifiedName', (s) => new QualifiedName({ namespaceIndex: 2, name: 'Temp' }).encode(s));
add('LocalizedText.both', (s) => new LocalizedText({ locale: 'en', text: 'Hello' }).encode(s));
add('LocalizedText.textOnly', (s) => new LocalizedText({ text: 'Hello' }).encode(s));
add('Variant.double', (s) => new Variant({ dataType: DataType.Double, value: 3.5 }).encode(s));
add('Variant.null', (s) => new Variant({}).encode(s));
add('Variant.stringArray', (s) =>
  new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array, value: ['a', 'bc'] }).encode(s));
add('Variant.matrix', (s) =>
  new Variant({
    dataType: DataType.Int32, arrayType: VariantArrayType.Matrix, value: new Int32Array([1, 2, 3, 4, 5, 6]),
    dimensions: [2, 3],
  }).encode(s));
add('Variant.structure', (s) =>
  new Variant({
    dataType: DataType.ExtensionObject,
    value: new ReadValueId({ nodeId: resolveNodeId('ns=3;s=some.node'), attributeId: AttributeIds.Value }),
  }).encode(s));
add('Variant.localizedText', (s) =>
  new Variant({ dataType: DataType.LocalizedText, value: new LocalizedText({ locale: 'de', text: 'Wert' }) }).encode(s));
add('DataValue.full', (s) =>
  new DataValue({
    value: { dataType: DataType.Float, value: 2.5 }, statusCode: StatusCodes.UncertainInitialValue,
    sourceTimestamp: date, sourcePicoseconds: 10, serverTimestamp: date, serverPicoseconds: 20,
  }).encode(s));
add('DataValue.statusOnly', (s) => new DataValue({ statusCode: StatusCodes.BadNodeIdUnknown }).encode(s));
add('DiagnosticInfo', (s) =>
  new DiagnosticInfo({
    symbolicId: 3, namespaceURI: 4, locale: 5, localizedText: 6, additionalInfo: 'more',
    innerStatusCode: StatusCodes.BadTimeout,
    innerDiagnosticInfo: new DiagnosticInfo({ additionalInfo: 'inner' }),
  }).encode(s));
add('ReadRequest', (s) =>
  new ReadRequest({
    requestHeader: { requestHandle: 42, timestamp: date, timeoutHint: 5000 },
    maxAge: 100, timestampsToReturn: TimestampsToReturn.Both,
    nodesToRead: [
      { nodeId: resolveNodeId('ns=2;s=Pump.Speed'), attributeId: AttributeIds.Value },
      { nodeId: makeNodeId(2258, 0), attributeId: AttributeIds.Value, indexRange: '1:2' },
    ],
  }).encode(s));
add('ReadResponse', (s) =>
  new ReadResponse({
    responseHeader: { requestHandle: 42, timestamp: date, serviceResult: StatusCodes.Good },
    results: [
      new DataValue({ value: { dataType: DataType.Double, value: 21.5 }, sourceTimestamp: date, serverTimestamp: date }),
      new DataValue({ value: { dataType: DataType.String, value: 'running' } }),
      new DataValue({ value: { dataType: DataType.DateTime, value: date } }),
      new DataValue({ statusCode: StatusCodes.BadNodeIdUnknown }),
      new DataValue({
        value: { dataType: DataType.UInt32, arrayType: VariantArrayType.Array, value: new Uint32Array([1, 2, 3]) },
      }),
    ],
  }).encode(s));
add('BrowseResponse', (s) =>
  new BrowseResponse({
    responseHeader: { requestHandle: 7, timestamp: date },
    results: [new BrowseResult({
      statusCode: StatusCodes.Good, continuationPoint: Buffer.from([9, 9]),
      references: [new ReferenceDescription({
        referenceTypeId: makeNodeId(35, 0), isForward: true, nodeId: new ExpandedNodeId(NodeIdType.NUMERIC, 2253, 0),
        browseName: new QualifiedName({ name: 'Server' }), displayName: new LocalizedText({ text: 'Server' }),
        nodeClass: NodeClass.Object, typeDefinition: new ExpandedNodeId(NodeIdType.NUMERIC, 2004, 0),
      })],
    })],
  }).encode(s));
add('WriteRequest', (s) =>
  new WriteRequest({
    requestHeader: { requestHandle: 8, timestamp: date },
    nodesToWrite: [new WriteValue({
      nodeId: resolveNodeId('ns=2;i=10'), attributeId: AttributeIds.Value,
      value: { value: { dataType: DataType.Boolean, value: true } },
    })],
  }).encode(s));
add('Argument', (s) =>
  new Argument({
    name: 'speed', dataType: makeNodeId(11, 0), valueRank: 1, arrayDimensions: [4],
    description: new LocalizedText({ locale: 'en', text: 'rpm' }),
  }).encode(s));

for (const [name, encode] of cases) {
  const stream = new BinaryStream(65536);
  encode(stream);
  process.stdout.write('@' + name + ' ' + stream.buffer.subarray(0, stream.length).toString('hex') + '\n');
}
