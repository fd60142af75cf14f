/* Sections of the firmware test, for any board whose linker script defines
 * the memory regions FLASH (code and read-only data, where the board starts
 * executing) and RAM (initialised data, bss, heap and stack) and then
 * includes this file. The heap runs from `end` up to the stack's lowest
 * address. */
ENTRY(Reset_Handler)
/* A board's script may set a smaller stack before it includes this file. */
__stack_size__ = DEFINED(__stack_size__) ? __stack_size__ : 64K;

SECTIONS
{
  .text :
  {
    KEEP(*(.isr_vector))
    *(.text .text.*)
    /* _init and _fini of the toolchain's crti/crtn, called by newlib. */
    KEEP(*(.init))
    KEEP(*(.fini))
    *(.rodata .rodata.*)
    KEEP(*(.eh_frame*))
    /* Linker-made stubs; empty for a Thumb-only program without ifuncs. */
    *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx) *(.iplt) *(.rel.iplt)
  } > FLASH

  /* Unwinding tables: the exceptions build walks them on a throw. */
  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  .preinit_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } > FLASH
  .init_array :
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > FLASH
  .fini_array :
  {
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } > FLASH

  /* Lives in RAM, loaded into flash after the code; the reset handler copies
   * it over. */
  .data : ALIGN(4)
  {
    __data_start__ = .;
    *(.data .data.*)
    *(.tm_clone_table)
    *(.igot.plt)
    . = ALIGN(4);
    __data_end__ = .;
  } > RAM AT > FLASH
  __data_load__ = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start__ = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } > RAM

  . = ALIGN(8);
  end = .;
  PROVIDE(__end__ = .);

  __stack_top__ = ORIGIN(RAM) + LENGTH(RAM);
  __stack_limit__ = __stack_top__ - __stack_size__;
  ASSERT(end <= __stack_limit__, "data and bss reach into the stack")
}
