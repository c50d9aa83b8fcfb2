{
  'includes': ['sources.gypi'],
  'targets': [
    {
      'target_name': 'ovrelin',
      'sources': ['src/binding.cc', '<@(core_sources)'],
      'include_dirs': ["<!(node -e \"require('nan')\")"],
      'libraries': ['-lz'],
      'defines': ['NDEBUG'],
      # The binding catches what the runtime throws (std::bad_alloc) and
      # returns it as the failure text, so exceptions stay on.
      'cflags_cc!': ['-fno-exceptions', '-std=gnu++17'],
      'cflags_cc': ['-std=c++17', '-fexceptions', '-O3', '-Wall', '-Wextra'],
    },
    {
      # The ovrelin command (bin/ovrelin.js runs it): a host program over the
      # same core sources. Its main catches std::bad_alloc, so exceptions stay on.
      'target_name': 'ovrelin_cli',
      'type': 'executable',
      'sources': ['<@(cli_sources)', '<@(core_sources)'],
      'include_dirs': ['src'],
      'libraries': ['-lz'],
      'defines': ['NDEBUG'],
      'cflags_cc!': ['-fno-exceptions', '-std=gnu++17'],
      'cflags_cc': ['-std=c++17', '-fexceptions', '-O3', '-Wall', '-Wextra'],
    },
  ],
}
