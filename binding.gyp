{
  'includes': ['sources.gypi'],
  'target_defaults': {
    'defines': ['NDEBUG'],
    # The binding catches what the runtime throws (std::bad_alloc) and
    # returns it as the failure text, so exceptions stay on.
    'cflags_cc!': ['-fno-exceptions'],
    'cflags_cc': ['-fexceptions', '-O3', '-Wall', '-Wextra'],
    'xcode_settings': {
      'GCC_ENABLE_CPP_EXCEPTIONS': 'YES',
      'OTHER_CPLUSPLUSFLAGS': ['-O3', '-Wall', '-Wextra'],
    },
    'msvs_settings': {'VCCLCompilerTool': {'ExceptionHandling': 1}},
  },
  'targets': [
    {
      # The core, compiled once for both addons, in C++17 whatever the
      # language of Node's headers (C++20 from Node 24 on).
      'target_name': 'ovrelin_core',
      'type': 'static_library',
      'sources': ['<@(core_sources)'],
      'cflags': ['-fPIC'],
      'cflags_cc!': ['-std=gnu++17', '-std=gnu++20'],
      'cflags_cc': ['-std=c++17'],
      'xcode_settings': {'CLANG_CXX_LANGUAGE_STANDARD': 'c++17'},
      'msvs_settings': {'VCCLCompilerTool': {'AdditionalOptions': ['/std:c++17']}},
      'direct_dependent_settings': {'include_dirs': ['src'], 'libraries': ['-lz']},
    },
    # The two addons take the language of Node's headers.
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
