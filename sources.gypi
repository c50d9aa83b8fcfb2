{
  # The core library: everything in src/ but the binding. The addon, the
  # C++ tests and the tools all build from this one list.
  'variables': {
    'core_sources': [
      'src/util.cc',
      'src/parser/node_layout.cc',
      'src/parser/rapidjson_parser.cc',
      'src/parser/rapidjson_saxparser.cc',
      'src/parser/rapidjson_saxparser_lenient.cc',
      'src/parser/rapidjson_saxparser_zlib.cc',
      'src/worker/heap_snapshot.cc',
      'src/worker/heap_snapshot_edge.cc',
      'src/worker/heap_snapshot_edge_index_provider.cc',
      'src/worker/heap_snapshot_edge_iterator.cc',
      'src/worker/heap_snapshot_filered_iterator.cc',
      'src/worker/heap_snapshot_index_range_iterator.cc',
      'src/worker/heap_snapshot_item.cc',
      'src/worker/heap_snapshot_item_provider.cc',
      'src/worker/heap_snapshot_node.cc',
      'src/worker/heap_snapshot_node_index_provider.cc',
      'src/worker/heap_snapshot_node_iterator.cc',
      'src/worker/heap_snapshot_nodes_provider.cc',
      'src/worker/heap_snapshot_retainer_edge.cc',
      'src/worker/heap_snapshot_retainer_edge_iterator.cc',
      'src/worker/js_heap_snapshot.cc',
      'src/worker/js_heap_snapshot_edge.cc',
      'src/worker/js_heap_snapshot_node.cc',
      'src/worker/js_heap_snapshot_retainer_edge.cc',
      'src/api/aggregate.cc',
      'src/api/analysed_snapshot.cc',
      'src/api/api.cc',
      'src/api/diff.cc',
      'src/api/json_writer.cc',
      'src/api/snapshot_input.cc',
    ],
    # The host addon's own surface, over the core library.
    'host_sources': [
      'src/host/host_binding.cc',
      'src/host/js_values.cc',
      'src/host/snapshot_handle.cc',
    ],
    # The ovrelin command, over the core library.
    'cli_sources': [
      'tools/cli/main.cc',
      'tools/cli/options.cc',
      'tools/cli/tables.cc',
    ],
  },
}
