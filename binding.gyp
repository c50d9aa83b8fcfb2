{
  'includes': ['sources.gypi'],
  'target_defaults': {
    'defines': ['NDEBUG'],
    # The binding catches what the runtime throws (std::bad_alloc) and
    # returns it as the failure text, so exceptions stay on.
    'cflags_cc!': ['-fno-exceptions', '-std=gnu++17'],
    'cflags_cc': ['-std=c++17', '-fexceptions', '-O3', '-Wall', '-Wextra'],
  },
  'targets': [
    {
      # The core, compiled once for both addons.
      'target_name': 'ovrelin_core',
      'type': 'static_library',
      'sources': ['<@(core_sources)'],
      'cflags': ['-fPIC'],
      'direct_dependent_settings': {'include_dirs': ['src'], 'libraries': ['-lz']},
    },
    {
      # require('ovrelin').aggregate
      'target_name': 'ovrelin',
      'sources': ['src/binding.cc'],
      'include_dirs': ["<!(node -e \"require('nan')\")"],
      'dependencies': ['ovrelin_core'],
    },
    {
      # The host programs' addon: the snapshot handle that the ovrelin
      # command and analyze() work on.
      'target_name': 'ovrelin_host',
      'sources': ['<@(host_sources)'],
      'include_dirs': ["<!(node -e \"require('nan')\")"],
      'dependencies': ['ovrelin_core'],
    },
  ],
}
